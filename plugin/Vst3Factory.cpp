// The module's VST3 entry point. JUCE's factory (compiled with its entry point
// renamed) makes the audio module and the edit controller; this layer adds the
// third class, the plug-in compatibility class, which this JUCE does not make,
// and refuses class indices out of range instead of reading past JUCE's list.

#include <atomic>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include "plugin/Vst3Compatibility.h"

// JUCE's own GetPluginFactory, renamed by a compile definition of this module.
#undef GetPluginFactory
// JUCE's factory under its renamed entry point; GetPluginFactory below calls it only when no
// wrapping factory exists yet, and the wrapper takes over the reference it returns.
extern "C" Steinberg::IPluginFactory* PLUGIN_API juceVst3GetPluginFactory();

namespace
{
using namespace Steinberg;

// Packs four characters big-endian, the first character in the top byte, so "ABCD" gives
// 0x41424344; the uint8 casts keep characters above 127 from sign-extending into the upper bits.
constexpr uint32 fourCC(const char (&code)[5])
{
  return (uint32(uint8(code[0])) << 24) | (uint32(uint8(code[1])) << 16) | (uint32(uint8(code[2])) << 8) |
         uint32(uint8(code[3]));
}

// createInstance compares requested class ids against this one to decide between building a
// PluginCompatibility here and passing the request to JUCE.
const TUID kCompatibilityClassId = INLINE_UID(0xABCDEF01, 0xC0DEF00D, fourCC("Ostr"), fourCC("ZyPl"));

// Answers with an empty list: the plug-in replaces no older classes.
class PluginCompatibility : public zyl_vst3::IPluginCompatibility
{
public:
  virtual ~PluginCompatibility() = default;

  // Writes only the two characters of "[]", without the terminating null; a write that fails or
  // stores fewer than 2 bytes gives kResultFalse.
  tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) override
  {
    if (stream == nullptr)
      return kInvalidArgument;
    char json[] = "[]";
    int32 written = 0;
    const auto result = stream->write(json, 2, &written);
    return result == kResultOk && written == 2 ? kResultOk : kResultFalse;
  }

  // Both accepted ids return the same pointer and add a reference that the caller must release;
  // any other id stores null and gives kNoInterface.
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (obj == nullptr)
      return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginCompatibility::iid))
    {
      addRef();
      *obj = static_cast<IPluginCompatibility*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }

  uint32 PLUGIN_API addRef() override { return ++refCount_; }

  // The object deletes itself when the count reaches 0, so the caller must not use it after a
  // release that returns 0.
  uint32 PLUGIN_API release() override
  {
    const auto count = --refCount_;
    if (count == 0)
      delete this;
    return count;
  }

private:
  // Starts at 1 for the creator's reference, which createInstance drops once queryInterface has
  // added the caller's.
  std::atomic<uint32> refCount_{1};
};

// Threading: as JUCE's factory, which it wraps: the host creates and queries the
// factory from its main thread.
class Factory : public IPluginFactory3
{
public:
  // Takes over the reference to juceFactory. inner2_ and inner3_ start null, and every method that
  // uses them treats null as absent. The class count is read only once, so all index checks use
  // this count.
  explicit Factory(IPluginFactory* juceFactory)
  : inner_(juceFactory)
  {
    juceFactory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&inner2_));
    juceFactory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&inner3_));
    innerCount_ = inner_->countClasses();
  }

  // Releases the two references added by the queries in the constructor, then the reference handed
  // over at construction.
  virtual ~Factory()
  {
    if (inner3_ != nullptr)
      inner3_->release();
    if (inner2_ != nullptr)
      inner2_->release();
    inner_->release();
  }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return inner_->getFactoryInfo(info); }

  // The compatibility class goes after JUCE's classes: if JUCE lists 2 classes, the count is 3 and
  // index 2 is the compatibility class.
  int32 PLUGIN_API countClasses() override { return innerCount_ + 1; }

  // Indices below innerCount_ go to JUCE. innerCount_ itself is the compatibility class, cut down
  // to PClassInfo's fields. Anything outside 0 to innerCount_ is refused here and never reaches
  // JUCE.
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
  {
    if (info == nullptr || index < 0 || index > innerCount_)
      return kInvalidArgument;
    if (index < innerCount_)
      return inner_->getClassInfo(index, info);
    const auto& c = compatibilityInfo();
    *info = PClassInfo(c.cid, c.cardinality, c.category, c.name);
    return kResultOk;
  }

  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
  {
    if (info == nullptr || index < 0 || index > innerCount_)
      return kInvalidArgument;
    // Without IPluginFactory2 from JUCE, only JUCE's own classes give kNotImplemented; the
    // compatibility entry is still answered.
    if (index < innerCount_)
      return inner2_ != nullptr ? inner2_->getClassInfo2(index, info) : kNotImplemented;
    *info = compatibilityInfo();
    return kResultOk;
  }

  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
  {
    if (info == nullptr || index < 0 || index > innerCount_)
      return kInvalidArgument;
    if (index < innerCount_)
      return inner3_ != nullptr ? inner3_->getClassInfoUnicode(index, info) : kNotImplemented;
    // Widens the ASCII fields of the shared PClassInfo2 into the Unicode form.
    info->fromAscii(compatibilityInfo());
    return kResultOk;
  }

  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
  {
    if (cid == nullptr || iid == nullptr || obj == nullptr)
      return kInvalidArgument;
    // Every other class id, known or not, is passed to JUCE.
    if (!FUnknownPrivate::iidEqual(cid, kCompatibilityClassId))
      return inner_->createInstance(cid, iid, obj);

    // Starts with one reference. A successful queryInterface adds the caller's, and the release
    // leaves the caller as the only owner; on failure the release deletes the object.
    auto* instance = new PluginCompatibility();
    const auto result = instance->queryInterface(iid, obj);
    instance->release();
    return result;
  }

  tresult PLUGIN_API setHostContext(FUnknown* context) override
  {
    return inner3_ != nullptr ? inner3_->setHostContext(context) : kNotImplemented;
  }

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (obj == nullptr)
      return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid))
    {
      addRef();
      *obj = static_cast<IPluginFactory3*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }

  uint32 PLUGIN_API addRef() override { return ++refCount_; }
  uint32 PLUGIN_API release() override;

private:
  // Built on first use and kept for the life of the process. Its class flags are 0, its
  // subcategories are empty, and name, vendor and version come from the plug-in's build
  // definitions.
  static const PClassInfo2& compatibilityInfo()
  {
    static const PClassInfo2 info(kCompatibilityClassId, PClassInfo::kManyInstances,
                                  zyl_vst3::kPluginCompatibilityClass, JucePlugin_Name, 0, "", JucePlugin_Manufacturer,
                                  JucePlugin_VersionString, kVstVersionString);
    return info;
  }

  IPluginFactory* inner_;
  IPluginFactory2* inner2_ = nullptr;
  IPluginFactory3* inner3_ = nullptr;
  int32 innerCount_ = 0;
  std::atomic<uint32> refCount_{1};
};

// The one factory handed out. release sets it back to null before deleting, so the next
// GetPluginFactory builds a new factory instead of returning a freed one.
Factory* gFactory = nullptr;

uint32 PLUGIN_API Factory::release()
{
  const auto count = --refCount_;
  if (count == 0)
  {
    if (gFactory == this)
      gFactory = nullptr;
    delete this;
  }
  return count;
}

} // namespace

// The first call builds the wrapper, and its initial reference goes to the host; later calls add a
// reference to the same object. If JUCE gives no factory, nothing is built and null is returned.
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
  if (gFactory != nullptr)
  {
    gFactory->addRef();
    return gFactory;
  }
  auto* juceFactory = juceVst3GetPluginFactory();
  if (juceFactory == nullptr)
    return nullptr;
  gFactory = new Factory(juceFactory);
  return gFactory;
}
