#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The nine host parameters, in the order the host lists them: the one table
// that the layout, the processor, the saved state and the tests read.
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

// Every float parameter moves in tenths of a dB, linearly.
inline constexpr float kParameterStep = 0.1f;
// Version hint of every parameter ID.
inline constexpr int kParameterVersion = 1;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
