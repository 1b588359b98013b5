#pragma once
// The VST3 plug-in compatibility interface. The VST3 interfaces bundled with
// this JUCE predate it, so it is declared here from its published ID and its
// one method. A host creates the module's "Plugin Compatibility Class" and asks
// it for a JSON array naming the older plug-in classes that the module's
// classes replace.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

namespace zyl_vst3
{

DECLARE_CLASS_IID(IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)

class IPluginCompatibility : public Steinberg::FUnknown
{
public:
  // Writes the JSON array to the stream.
  virtual Steinberg::tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) = 0;

  inline static const Steinberg::FUID iid = Steinberg::FUID::fromTUID(IPluginCompatibility_iid);
};

inline constexpr const char* kPluginCompatibilityClass = "Plugin Compatibility Class";

} // namespace zyl_vst3
