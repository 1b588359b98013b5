#pragma once

// The host parameters, in the order the host lists them: the one table that
// the layout, the processor's raw values, the saved state, the editor's knobs
// and the tests read. It needs no framework module, so the saved state's
// reading builds without the processor's.
//
// Threading: constant data.
struct ParameterInfo
{
  const char* id;
  const char* name;
  // An on/off parameter (juce::AudioParameterBool); minimum and maximum are
  // then 0 and 1, and the default is one of them.
  bool toggle;
  float minimum;
  float maximum;
  float defaultValue;
};

enum ParameterIndex : int
{
  kInputParameter,
  kGateParameter,
  kBassParameter,
  kMidParameter,
  kTrebleParameter,
  kPresenceParameter,
  kOutputParameter,
  kCabOnParameter,
  kTunerOnParameter,
  kParameterCount
};

inline constexpr ParameterInfo kParameters[kParameterCount] = {
  {"input", "Input", false, -24.0f, 24.0f, 0.0f},
  // The threshold's default is its minimum: no position switches the gate off.
  {"gate", "Gate", false, -80.0f, -12.0f, -80.0f},
  {"bass", "Bass", false, -15.0f, 15.0f, 0.0f},
  {"mid", "Middle", false, -15.0f, 15.0f, 0.0f},
  {"treble", "Treble", false, -15.0f, 15.0f, 0.0f},
  {"presence", "Presence", false, -15.0f, 15.0f, 0.0f},
  {"output", "Output", false, -24.0f, 24.0f, 0.0f},
  {"cabOn", "Cab On", true, 0.0f, 1.0f, 1.0f},
  {"tunerOn", "Tuner On", true, 0.0f, 1.0f, 0.0f},
};

// Checked when compiled: an index without its row (which would be all null),
// two rows with one ID, or a default outside its range does not build.
namespace parameter_table
{
constexpr bool sameText(const char* a, const char* b)
{
  while (*a != '\0' && *a == *b)
    ++a, ++b;
  return *a == *b;
}

constexpr bool everyIndexHasItsRow()
{
  for (const ParameterInfo& p : kParameters)
    if (p.id == nullptr || p.name == nullptr || *p.id == '\0' || *p.name == '\0')
      return false;
  return true;
}

constexpr bool idsAreDistinct()
{
  for (int i = 0; i < kParameterCount; ++i)
    for (int j = i + 1; j < kParameterCount; ++j)
      if (kParameters[i].id != nullptr && kParameters[j].id != nullptr &&
          sameText(kParameters[i].id, kParameters[j].id))
        return false;
  return true;
}

constexpr bool defaultsLieInTheirRanges()
{
  for (const ParameterInfo& p : kParameters)
  {
    if (p.id == nullptr)
      continue; // a missing row, reported above
    if (!(p.minimum < p.maximum && p.minimum <= p.defaultValue && p.defaultValue <= p.maximum))
      return false;
    if (p.toggle && !(p.minimum == 0.0f && p.maximum == 1.0f && (p.defaultValue == 0.0f || p.defaultValue == 1.0f)))
      return false;
  }
  return true;
}
} // namespace parameter_table

static_assert(parameter_table::everyIndexHasItsRow(), "every ParameterIndex needs its row in kParameters");
static_assert(parameter_table::idsAreDistinct(), "two rows of kParameters have the same ID");
static_assert(parameter_table::defaultsLieInTheirRanges(),
              "a row of kParameters has a default outside its range, or a toggle other than 0 to 1");

// Every float parameter moves in tenths of a dB, linearly.
inline constexpr float kParameterStep = 0.1f;
// Version hint of every parameter ID.
inline constexpr int kParameterVersion = 1;
