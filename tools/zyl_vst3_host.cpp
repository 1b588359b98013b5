// A command-line VST3 host for checking the built plug-in without a DAW.
//
//   zyl_vst3_host factory <bundle.vst3>
//       Loads the module directly and prints its raw factory: vendor, flags,
//       and every class with category, subcategories, version, SDK version
//       and class ID, then which framework interfaces the classes answer.
//   zyl_vst3_host params <bundle.vst3>
//       Prints the plug-in's parameters as a host sees them.
//   zyl_vst3_host render <bundle.vst3> --out <out.wav> [--in <in.wav>]
//                 [--model <file>] [--ir <file>] [--set <id>=<value>]...
//                 [--rate <Hz>] [--block <frames>] [--seconds <s>] [--preroll <s>]
//       Restores a state naming the model, the impulse response and parameter
//       values (as a DAW reopening a project does), renders the input (or, with
//       no --in, a guitar-like test signal of --seconds at --rate) through the
//       plug-in, writes the result and prints the levels. A named file that
//       does not load is shown as "none" with the loader's reason. A model
//       that the plug-in takes out of play during the render (its output
//       broke the limits) ends the run, after the output is written, with the
//       plug-in's error and exit code 3.
//   zyl_vst3_host signal --out <out.wav> [--rate <Hz>] [--seconds <s>]
//       Writes the guitar-like test signal.
//   zyl_vst3_host window <bundle.vst3> --out <shot.png> [--seconds <s>] [--cycles <n>]
//       Opens the plug-in's editor in an X window of its size (DISPLAY; a bare
//       Xvfb will do), runs for the given time (default 2 s), and saves the
//       window's pixels as a PNG. With --cycles, opens and closes the editor
//       that many times, each for the given time, and prints the heap in use
//       after the first, the middle and the last closing.
//
// Every argument is checked first: an unknown option, a number out of range
// or a folder as --out, or an --in, --model or --ir that is not a plain file
// (a FIFO would block the read for good), ends the run with the reason and
// exit code 2; a file that cannot be read or written with exit code 1; a
// render whose model left play with exit code 3.
//
// Threading: everything runs on the main thread, which is JUCE's message
// thread here, as the VST3 hosting layer requires for state calls.

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <pluginterfaces/base/ipluginbase.h>

#include "builders/signals.h"
#include "model/file_read.h"
#include "model/get_dsp.h"
#include "model/model_limits.h"
#include "plugin/CabinetFile.h"
#include "plugin/ImpulseResponseLoader.h"
#include "plugin/ModelSlot.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Vst3Compatibility.h"
#include "tools/terminal_text.h"

// Last: its macros (Success, None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
using namespace Steinberg;

struct UsageError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Raw factory

#if defined(__x86_64__)
constexpr const char* kArchitecture = "x86_64-linux";
#elif defined(__aarch64__)
constexpr const char* kArchitecture = "aarch64-linux";
#else
#error "unknown architecture for the VST3 bundle layout"
#endif

std::string moduleBinary(const std::string& bundle)
{
  juce::File dir(juce::File::getCurrentWorkingDirectory().getChildFile(bundle));
  return dir.getChildFile("Contents")
    .getChildFile(kArchitecture)
    .getChildFile(dir.getFileNameWithoutExtension() + ".so")
    .getFullPathName()
    .toStdString();
}

std::string quoted(const char* text)
{
  return std::string("\"") + text + "\"";
}

std::string utf16(const char16* text, size_t capacity)
{
  juce::String s;
  for (size_t i = 0; i < capacity && text[i] != 0; ++i)
    s += juce::String::charToString(static_cast<juce::juce_wchar>(text[i]));
  return s.toStdString();
}

std::string hexWord(uint32 value)
{
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return text;
}

std::string classIdText(const TUID cid)
{
  uint32 w[4];
  FUID::fromTUID(cid).to4Int(w[0], w[1], w[2], w[3]);
  std::string words = hexWord(w[0]) + " " + hexWord(w[1]) + " " + hexWord(w[2]) + " " + hexWord(w[3]);
  std::string bytes;
  for (int i = 0; i < 16; ++i)
  {
    char b[4];
    std::snprintf(b, sizeof(b), "%02X", static_cast<unsigned>(static_cast<uint8>(cid[i])));
    bytes += b;
  }
  return words + " (bytes " + bytes + ")";
}

// The framework's own processor interface, which its module and controller answer.
uint32 fourCC(const char* code)
{
  return (uint32(uint8(code[0])) << 24) | (uint32(uint8(code[1])) << 16) | (uint32(uint8(code[2])) << 8) |
         uint32(uint8(code[3]));
}

// Collects what a stream receives.
class StringStream : public IBStream
{
public:
  tresult PLUGIN_API read(void*, int32, int32* numBytesRead) override
  {
    if (numBytesRead != nullptr)
      *numBytesRead = 0;
    return kResultFalse;
  }
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
  {
    if (numBytes < 0)
      return kInvalidArgument;
    text.append(static_cast<const char*>(buffer), static_cast<size_t>(numBytes));
    if (numBytesWritten != nullptr)
      *numBytesWritten = numBytes;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64, int32, int64* result) override
  {
    if (result != nullptr)
      *result = static_cast<int64>(text.size());
    return kResultFalse;
  }
  tresult PLUGIN_API tell(int64* pos) override
  {
    if (pos != nullptr)
      *pos = static_cast<int64>(text.size());
    return kResultOk;
  }
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IBStream::iid))
    {
      *obj = static_cast<IBStream*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // Lives on the stack of its user.
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

  std::string text;
};

int printFactory(const std::string& bundle)
{
  const std::string binary = moduleBinary(bundle);
  void* handle = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw std::runtime_error("cannot load " + binary + ": " + ::dlerror());

  std::cout << "module " << quoted(binary.c_str()) << "\n";
  std::cout << "exports";
  for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll"})
    std::cout << " " << name << "=" << (::dlsym(handle, name) != nullptr ? "yes" : "no");
  std::cout << "\n";

  using EntryFn = bool (*)(void*);
  using ExitFn = bool (*)();
  using FactoryFn = IPluginFactory* (*)();
  auto entry = reinterpret_cast<EntryFn>(::dlsym(handle, "ModuleEntry"));
  auto exit = reinterpret_cast<ExitFn>(::dlsym(handle, "ModuleExit"));
  auto getFactory = reinterpret_cast<FactoryFn>(::dlsym(handle, "GetPluginFactory"));
  if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    throw std::runtime_error("module lacks a VST3 entry point");
  if (!entry(handle))
    throw std::runtime_error("ModuleEntry failed");

  IPluginFactory* factory = getFactory();
  if (factory == nullptr)
    throw std::runtime_error("GetPluginFactory returned nothing");

  PFactoryInfo info;
  factory->getFactoryInfo(&info);
  std::cout << "factory vendor=" << quoted(info.vendor) << " url=" << quoted(info.url)
            << " email=" << quoted(info.email) << " flags=" << info.flags << "\n";

  IPluginFactory2* factory2 = nullptr;
  IPluginFactory3* factory3 = nullptr;
  factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2));
  factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3));

  const int32 count = factory->countClasses();
  std::cout << "classes " << count << "\n";
  const TUID processorInterface =
    INLINE_UID(0x0101ABAB, 0xABCDEF01, fourCC("Ostr"), fourCC("ZyPl"));

  for (int32 i = 0; i < count; ++i)
  {
    PClassInfo2 c;
    if (factory2 == nullptr || factory2->getClassInfo2(i, &c) != kResultOk)
      throw std::runtime_error("getClassInfo2 failed for class " + std::to_string(i));
    std::cout << "class " << i << "\n";
    std::cout << "  name=" << quoted(c.name) << "\n";
    std::cout << "  category=" << quoted(c.category) << "\n";
    std::cout << "  subcategories=" << quoted(c.subCategories) << "\n";
    std::cout << "  vendor=" << quoted(c.vendor) << "\n";
    std::cout << "  version=" << quoted(c.version) << "\n";
    std::cout << "  sdk=" << quoted(c.sdkVersion) << "\n";
    std::cout << "  cardinality=0x" << hexWord(static_cast<uint32>(c.cardinality)) << "\n";
    std::cout << "  flags=" << c.classFlags << "\n";
    std::cout << "  cid=" << classIdText(c.cid) << "\n";

    PClassInfoW w;
    if (factory3 != nullptr && factory3->getClassInfoUnicode(i, &w) == kResultOk)
      std::cout << "  unicode name=" << quoted(utf16(w.name, PClassInfo::kNameSize).c_str())
                << " vendor=" << quoted(utf16(w.vendor, PClassInfo2::kVendorSize).c_str())
                << " version=" << quoted(utf16(w.version, PClassInfo2::kVersionSize).c_str())
                << " sdk=" << quoted(utf16(w.sdkVersion, PClassInfo2::kVersionSize).c_str()) << "\n";

    if (std::strcmp(c.category, zyl_vst3::kPluginCompatibilityClass) == 0)
    {
      zyl_vst3::IPluginCompatibility* compat = nullptr;
      if (factory->createInstance(c.cid, zyl_vst3::IPluginCompatibility::iid,
                                  reinterpret_cast<void**>(&compat)) == kResultOk &&
          compat != nullptr)
      {
        StringStream json;
        const auto result = compat->getCompatibilityJSON(&json);
        std::cout << "  compatibility=" << (result == kResultOk ? json.text : "<failed>") << "\n";
        compat->release();
      }
      else
        std::cout << "  compatibility=<no instance>\n";
    }
    else
    {
      FUnknown* object = nullptr;
      if (factory->createInstance(c.cid, FUnknown::iid, reinterpret_cast<void**>(&object)) == kResultOk &&
          object != nullptr)
      {
        // The controller answers it with the processor of the component it is
        // connected to, so unconnected it answers with nothing.
        FUnknown* answer = nullptr;
        const bool answers =
          object->queryInterface(processorInterface, reinterpret_cast<void**>(&answer)) == kResultOk;
        std::cout << "  processor-interface " << classIdText(processorInterface) << "="
                  << (answers ? (answer != nullptr ? "yes" : "yes (unconnected)") : "no") << "\n";
        if (answer != nullptr)
          answer->release();
        object->release();
      }
      else
        std::cout << "  processor-interface=<no instance>\n";
    }
  }

  PClassInfo beyond;
  std::cout << "class " << count << " lookup="
            << (factory->getClassInfo(count, &beyond) == kResultOk ? "accepted" : "refused") << "\n";

  if (factory3 != nullptr)
    factory3->release();
  if (factory2 != nullptr)
    factory2->release();
  factory->release();
  exit();
  // The module stays mapped: its framework may still hold threads winding down.
  return 0;
}

// ---------------------------------------------------------------------------
// Hosting through JUCE

std::unique_ptr<juce::AudioPluginInstance> instantiate(const std::string& bundle, double rate, int block)
{
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  const auto path = juce::File::getCurrentWorkingDirectory().getChildFile(bundle).getFullPathName();
  format.findAllTypesForFile(found, path);
  if (found.isEmpty())
    throw std::runtime_error("no VST3 plug-in found in " + path.toStdString());
  juce::String error;
  auto instance = format.createInstanceFromDescription(*found[0], rate, block, error);
  if (instance == nullptr)
    throw std::runtime_error("cannot instantiate the plug-in: " + error.toStdString());
  return instance;
}

int printParameters(const std::string& bundle)
{
  auto instance = instantiate(bundle, 48000.0, 512);
  const auto description = instance->getPluginDescription();
  std::cout << "plugin name=" << quoted(description.name.toRawUTF8())
            << " vendor=" << quoted(description.manufacturerName.toRawUTF8())
            << " version=" << quoted(description.version.toRawUTF8())
            << " category=" << quoted(description.category.toRawUTF8()) << "\n";
  std::cout << "buses in=" << instance->getTotalNumInputChannels() << " out=" << instance->getTotalNumOutputChannels()
            << "\n";
  const auto& params = instance->getParameters();
  std::cout << "parameters " << params.size() << "\n";
  for (int i = 0; i < params.size(); ++i)
  {
    auto* p = params[i];
    std::string id;
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
      id = hosted->getParameterID().toStdString();
    std::cout << "param " << i << " id=" << id << " name=" << quoted(p->getName(128).toRawUTF8())
              << " default=" << p->getText(p->getDefaultValue(), 64) << " steps=" << p->getNumSteps()
              << " automatable=" << (p->isAutomatable() ? "yes" : "no") << "\n";
  }
  return 0;
}

// The plug-in's own state (the PARAMS tree) inside the host-side state block.
std::unique_ptr<juce::XmlElement> pluginParams(juce::AudioPluginInstance& instance)
{
  juce::MemoryBlock hostState;
  instance.getStateInformation(hostState);
  auto wrapper = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
  if (wrapper == nullptr)
    throw std::runtime_error("the plug-in's state is not readable");
  auto* component = wrapper->getChildByName("IComponent");
  juce::MemoryBlock componentState;
  if (component == nullptr || !componentState.fromBase64Encoding(component->getAllSubText()))
    throw std::runtime_error("the plug-in's state has no component part");
  auto params =
    juce::AudioProcessor::getXmlFromBinary(componentState.getData(), static_cast<int>(componentState.getSize()));
  if (params == nullptr)
    throw std::runtime_error("the plug-in's component state is not readable");
  return params;
}

void restoreState(juce::AudioPluginInstance& instance, const juce::XmlElement& params)
{
  juce::MemoryBlock componentState;
  juce::AudioProcessor::copyXmlToBinary(params, componentState);
  juce::XmlElement wrapper("VST3PluginState");
  wrapper.createNewChildElement("IComponent")->addTextElement(componentState.toBase64Encoding());
  juce::MemoryBlock hostState;
  juce::AudioProcessor::copyXmlToBinary(wrapper, hostState);
  instance.setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
}

// Plucked strings (builders/signals.h): a strummed E major chord, then single
// notes, from a fixed seed; peak at -6 dBFS.
juce::AudioBuffer<float> makeGuitarSignal(double rate, double seconds)
{
  const std::vector<float> samples = zyl_builders::pluck(rate, seconds);
  juce::AudioBuffer<float> signal(1, static_cast<int>(samples.size()));
  signal.copyFrom(0, 0, samples.data(), static_cast<int>(samples.size()));
  return signal;
}

// ---------------------------------------------------------------------------
// Arguments: every option is checked here, before anything is loaded or
// written, so a bad one ends the run with its reason and exit code 2.

// Bounds that keep a run's buffers and time finite whatever the arguments
// and the input file say: the plug-in's own rate range, and at most 2^25
// frames (about 11 minutes at 48 kHz) of input and output.
constexpr double kMinRate = zyl::kMinHostSampleRate;
constexpr double kMaxRate = zyl::kMaxHostSampleRate;
constexpr int kMaxBlock = 65536;
constexpr double kMaxFrames = 33554432.0;
constexpr int kMaxInputChannels = 8;
// The chunk walk's channel bound is the one its reasons name.
static_assert(kMaxInputChannels == cabinet_file::kMaxChannels);
// An input file is read whole before it is decoded: the longest input a run
// reads (kMaxFrames frames of kMaxInputChannels 32-bit channels, 1 GiB) and
// 1 MiB of room for its header and metadata.
constexpr std::int64_t kMaxInputFileBytes =
  static_cast<std::int64_t>(kMaxFrames) * kMaxInputChannels * 4 + (std::int64_t{1} << 20);

struct Options
{
  std::map<std::string, std::string> values;
  std::vector<std::string> sets;

  std::optional<std::string> get(const std::string& key) const
  {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// "--key value" pairs; only the keys the command takes, each once ("--set" as often as wanted).
Options parseOptions(int argc, char** argv, int first, const std::set<std::string>& allowed)
{
  Options options;
  for (int i = first; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0)
      throw UsageError("unexpected argument \"" + arg + "\"");
    const std::string key = arg.substr(2);
    if (allowed.count(key) == 0)
      throw UsageError("unknown option \"" + arg + "\"");
    if (i + 1 >= argc)
      throw UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (key == "set")
      options.sets.push_back(value);
    else if (!options.values.emplace(key, value).second)
      throw UsageError(arg + " is given twice");
  }
  return options;
}

// The whole text as a finite number, or nothing ("12abc", "nan" and "inf" are not).
std::optional<double> parseNumber(const std::string& text)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string numberText(double value)
{
  std::ostringstream out;
  out << value;
  return out.str();
}

double numberOption(const Options& options, const std::string& key, double fallback, double min, double max)
{
  const auto text = options.get(key);
  if (!text)
    return fallback;
  const auto value = parseNumber(*text);
  if (!value || *value < min || *value > max)
    throw UsageError("--" + key + " must be a number from " + numberText(min) + " to " + numberText(max) +
                     ", got \"" + *text + "\"");
  return *value;
}

int integerOption(const Options& options, const std::string& key, int fallback, int min, int max)
{
  const auto text = options.get(key);
  if (!text)
    return fallback;
  const auto value = parseNumber(*text);
  if (!value || *value != std::floor(*value) || *value < min || *value > max)
    throw UsageError("--" + key + " must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got \"" + *text + "\"");
  return static_cast<int>(*value);
}

juce::File fileArgument(const std::string& path)
{
  return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// The file to write: never a folder or anything else that is not a plain
// file, and in a folder that exists.
juce::File outputFile(const Options& options, const char* command, const char* what = "<file.wav>")
{
  const auto path = options.get("out");
  if (!path || path->empty())
    throw UsageError(std::string(command) + " needs --out " + what);
  const auto file = fileArgument(*path);
  const auto status = std::filesystem::status(file.getFullPathName().toStdString());
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw UsageError("--out names " + file.getFullPathName().toStdString() +
                     (std::filesystem::is_directory(status) ? ", a folder" : ", which is not a plain file") +
                     "; it is not replaced");
  if (!file.getParentDirectory().isDirectory())
    throw UsageError("--out: the folder " + file.getParentDirectory().getFullPathName().toStdString() +
                     " does not exist");
  return file;
}

// A file named by an option must exist and be a plain file (whether it loads
// is the plug-in's verdict). Only for the message: every file is read through
// one descriptor that never blocks, whatever the path names by then.
std::optional<juce::File> existingFileOption(const Options& options, const std::string& key)
{
  const auto path = options.get(key);
  if (!path)
    return std::nullopt;
  const auto file = fileArgument(*path);
  // Not the framework's existsAsFile: it takes a socket for a folder (their
  // modes share a bit).
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::u8path(file.getFullPathName().toStdString()), ec);
  if (path->empty() || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
    throw UsageError("--" + key + ": no such file " + file.getFullPathName().toStdString());
  if (!std::filesystem::is_regular_file(status))
    throw UsageError("--" + key + " names " + file.getFullPathName().toStdString() +
                     ", which is not a plain file; it is not read");
  return file;
}

double secondsOption(const Options& options, const std::string& key, double fallback, double rate, double min)
{
  return numberOption(options, key, fallback, min, std::floor(kMaxFrames / rate));
}

struct RenderSettings
{
  juce::File out;
  std::optional<juce::File> in;
  std::optional<juce::File> model;
  std::optional<juce::File> ir;
  std::vector<std::pair<std::string, std::string>> sets;
  double rate = 48000.0;
  int block = 512;
  double seconds = 2.0;
  double preroll = 0.0;
};

RenderSettings validateRender(const Options& options)
{
  RenderSettings s;
  s.out = outputFile(options, "render");
  s.in = existingFileOption(options, "in");
  s.model = existingFileOption(options, "model");
  s.ir = existingFileOption(options, "ir");
  if (s.in && options.get("rate"))
    throw UsageError("--rate sets the test signal's rate; with --in the input's own rate is used");
  s.rate = numberOption(options, "rate", 48000.0, kMinRate, kMaxRate);
  s.block = integerOption(options, "block", 512, 1, kMaxBlock);
  s.seconds = secondsOption(options, "seconds", 2.0, s.rate, 0.001);
  s.preroll = secondsOption(options, "preroll", 0.0, s.rate, 0.0);
  for (const auto& assignment : options.sets)
  {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError("--set needs <id>=<value>, got \"" + assignment + "\"");
    const auto value = assignment.substr(eq + 1);
    if (!parseNumber(value))
      throw UsageError("--set " + assignment.substr(0, eq) + " needs a finite number, got \"" + value + "\"");
    s.sets.emplace_back(assignment.substr(0, eq), value);
  }
  return s;
}

struct SignalSettings
{
  juce::File out;
  double rate = 48000.0;
  double seconds = 2.0;
};

SignalSettings validateSignal(const Options& options)
{
  SignalSettings s;
  s.out = outputFile(options, "signal");
  s.rate = numberOption(options, "rate", 48000.0, kMinRate, kMaxRate);
  s.seconds = secondsOption(options, "seconds", 2.0, s.rate, 0.001);
  return s;
}

struct WindowSettings
{
  juce::File out;
  double seconds = 2.0;
  int cycles = 1;
};

WindowSettings validateWindow(const Options& options)
{
  WindowSettings s;
  s.out = outputFile(options, "window", "<shot.png>");
  s.seconds = numberOption(options, "seconds", 2.0, 0.001, 600.0);
  s.cycles = integerOption(options, "cycles", 1, 1, 1000);
  return s;
}

// ---------------------------------------------------------------------------
// Output files

// Written beside the target and moved over it, so a failed write leaves
// whatever was there; the target was checked to be no folder.
void writeReplacing(const juce::File& file, const std::function<bool(std::unique_ptr<juce::FileOutputStream>)>& write)
{
  juce::TemporaryFile temporary(file);
  auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
  if (!stream->openedOk())
    throw std::runtime_error("cannot write " + temporary.getFile().getFullPathName().toStdString() + ": " +
                             stream->getStatus().getErrorMessage().toStdString());
  if (!write(std::move(stream)))
    throw std::runtime_error("writing " + file.getFullPathName().toStdString() + " failed");
  if (file.isDirectory() || !temporary.overwriteTargetFileWithTemporary())
    throw std::runtime_error("cannot replace " + file.getFullPathName().toStdString());
}

// ---------------------------------------------------------------------------
// Audio files

void writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
  writeReplacing(file,
                 [&](std::unique_ptr<juce::FileOutputStream> stream)
                 {
                   juce::WavAudioFormat wav;
                   std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
                     stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), 32, {}, 0));
                   if (writer == nullptr)
                     throw std::runtime_error("cannot write a WAV file at " + numberText(rate) + " Hz");
                   stream.release(); // now owned by the writer
                   return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) && writer->flush();
                 });
}

// The bytes of an input file, read whole from one descriptor that never
// blocks, so the framework's readers decode what the file really holds.
std::vector<unsigned char> readInputBytes(const juce::File& file,
                                          const std::function<std::runtime_error(const std::string&)>& fail)
{
  auto read = zyl::read_file_bytes(std::filesystem::u8path(file.getFullPathName().toStdString()), kMaxInputFileBytes);
  switch (read.error)
  {
    case zyl::FileReadError::none:
      return std::move(read.bytes);
    case zyl::FileReadError::not_regular:
      throw fail("not a plain file");
    case zyl::FileReadError::too_large:
      throw fail((read.size >= 0 ? "the file is " + std::to_string(read.size) + " bytes, larger"
                                 : std::string("the file is larger")) +
                 " than an input file can be (" + std::to_string(kMaxInputFileBytes) + " bytes)");
    case zyl::FileReadError::empty:
      throw fail("the file is empty");
    case zyl::FileReadError::would_block:
      throw fail("it cannot be read without waiting");
    case zyl::FileReadError::read_failed:
      throw fail("it cannot be read (" + std::system_category().message(read.system_error) + ")");
    case zyl::FileReadError::missing:
    case zyl::FileReadError::cannot_open:
      break;
  }
  throw fail("cannot be opened");
}

// Reads a whole input file, refusing before any sample is read a header whose
// sizes the file cannot back or that would need more than the run's bounds.
juce::AudioBuffer<float> readInput(const juce::File& file, double& rate)
{
  const std::function<std::runtime_error(const std::string&)> fail = [&file](const std::string& reason)
  { return std::runtime_error("cannot read audio from " + file.getFullPathName().toStdString() + ": " + reason); };
  const std::vector<unsigned char> bytes = readInputBytes(file, fail);
  const auto fileBytes = static_cast<juce::int64>(bytes.size());
  // The framework's WAV and AIFF readers parse every metadata chunk while they
  // are made: they are handed only the chunks they decode, once checked.
  juce::String chunks;
  const auto reader = cabinet_file::createReader(bytes.data(), bytes.size(), chunks, "an input file");
  if (chunks.isNotEmpty())
    throw fail(chunks.toStdString());
  if (reader == nullptr)
    throw fail("not a WAV, AIFF, FLAC or Ogg Vorbis file");
  if (reader->numChannels < 1 || reader->numChannels > kMaxInputChannels)
    throw fail(std::to_string(reader->numChannels) + " channels (1 to " + std::to_string(kMaxInputChannels) +
               " are read)");
  if (!(reader->sampleRate >= kMinRate && reader->sampleRate <= kMaxRate))
    throw fail("sample rate " + numberText(reader->sampleRate) + " Hz (" + numberText(kMinRate) + " to " +
               numberText(kMaxRate) + " are played)");
  const auto declared = cabinet_file::checkDeclaredData(*reader, fileBytes);
  if (declared.isNotEmpty())
    throw fail(declared.toStdString());
  if (reader->lengthInSamples < 1 || static_cast<double>(reader->lengthInSamples) > kMaxFrames)
    throw fail(std::to_string(reader->lengthInSamples) + " frames (1 to " +
               std::to_string(static_cast<long long>(kMaxFrames)) + " are read)");

  juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
  if (!reader->read(&audio, 0, audio.getNumSamples(), 0, true, true))
    throw fail("the audio data could not be decoded");
  rate = reader->sampleRate;
  return audio;
}

std::string levels(const juce::AudioBuffer<float>& audio)
{
  double sumSquares = 0.0;
  float peak = 0.0f;
  for (int c = 0; c < audio.getNumChannels(); ++c)
  {
    peak = std::max(peak, audio.getMagnitude(c, 0, audio.getNumSamples()));
    const float* x = audio.getReadPointer(c);
    for (int i = 0; i < audio.getNumSamples(); ++i)
      sumSquares += static_cast<double>(x[i]) * x[i];
  }
  const double count = std::max(1.0, static_cast<double>(audio.getNumChannels()) * audio.getNumSamples());
  const auto db = [](double gain) { return gain > 0.0 ? 20.0 * std::log10(gain) : -999.0; };
  char text[96];
  std::snprintf(text, sizeof(text), "peak %.2f dBFS rms %.2f dBFS", db(peak), db(std::sqrt(sumSquares / count)));
  return text;
}

// ---------------------------------------------------------------------------
// Why a file named in the state does not play. The plug-in gives a host no
// channel for its load errors, so the same loaders run here, in-process.

std::string modelProblem(const juce::File& file, double rate, int block)
{
  try
  {
    auto model = zyl::get_dsp(std::filesystem::u8path(file.getFullPathName().toStdString()));
    if (model == nullptr)
      return "Could not load model";
    if (model->in_channels != 1 || model->out_channels != 1)
      return "it has " + std::to_string(model->in_channels) + " input and " + std::to_string(model->out_channels) +
             " output channels; the plug-in plays models with one of each";
    ModelSlot::makePlayable(*model, rate, block, file.getFullPathName().toStdString());
    return {};
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
}

std::string impulseResponseProblem(const juce::File& file)
{
  try
  {
    ImpulseResponseLoader::read(file);
    return {};
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
}

// The plug-in tells a host nothing of a model it takes out of play either, so
// the same processor, linked in, restores the same state and plays the same
// blocks beside the bundle; what becomes of its model becomes of the bundle's.
class PlayWatch
{
public:
  PlayWatch(const juce::XmlElement& params, const juce::AudioProcessor::BusesLayout& layout)
  {
    processor_.setBusesLayout(layout);
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(params, state);
    processor_.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  }

  void prepare(double rate, int block)
  {
    processor_.prepareToPlay(rate, block);
    // Without a model in play nothing can leave it: no need to play along.
    watching_ = processor_.modelLoaded;
  }

  void process(const juce::AudioBuffer<float>& block)
  {
    if (!watching_)
      return;
    copy_.makeCopyOf(block, true);
    processor_.processBlock(copy_, midi_);
  }

  // The processor's error when the model in play at the start has left play.
  std::optional<std::string> leftPlay()
  {
    processor_.releaseResources();
    if (!watching_ || processor_.modelLoaded)
      return std::nullopt;
    return processor_.getLoadState().lastError.toStdString();
  }

private:
  ZYLPlayerProcessor processor_;
  juce::AudioBuffer<float> copy_;
  juce::MidiBuffer midi_;
  bool watching_ = false;
};

// ---------------------------------------------------------------------------
// Commands

int render(const std::string& bundle, const RenderSettings& settings)
{
  double rate = settings.rate;
  juce::AudioBuffer<float> input =
    settings.in ? readInput(*settings.in, rate) : makeGuitarSignal(rate, settings.seconds);
  const int block = settings.block;

  auto instance = instantiate(bundle, rate, block);

  // The project a DAW reopens: the plug-in's saved tree, naming the files and
  // holding the parameter values.
  auto params = pluginParams(*instance);
  if (settings.model)
    params->setAttribute("modelPath", settings.model->getFullPathName());
  if (settings.ir)
    params->setAttribute("irPath", settings.ir->getFullPathName());
  for (const auto& [id, value] : settings.sets)
  {
    auto* param = params->getChildByAttribute("id", juce::String(id));
    if (param == nullptr)
      throw UsageError("the plug-in has no parameter \"" + id + "\"");
    param->setAttribute("value", juce::String(value));
  }
  restoreState(*instance, *params);
  PlayWatch watch(*params, instance->getBusesLayout());

  // The file asked for (else the one the state names), or "none" with the
  // loader's reason when it does not load.
  const auto restored = pluginParams(*instance);
  const auto shown = [&restored](const std::optional<juce::File>& asked, const char* property,
                                 const std::function<std::string(const juce::File&)>& problem)
  {
    const juce::String path = asked ? asked->getFullPathName() : restored->getStringAttribute(property);
    if (path.isEmpty())
      return std::string("none");
    const auto reason = problem(juce::File(path));
    return reason.empty() ? path.toStdString() : "none (" + zyl_tools::terminal_text(reason) + ")";
  };
  std::cout << "restored model="
            << shown(settings.model, "modelPath", [&](const juce::File& f) { return modelProblem(f, rate, block); })
            << "\n";
  std::cout << "restored ir=" << shown(settings.ir, "irPath", impulseResponseProblem) << "\n";
  for (auto* param : restored->getChildWithTagNameIterator("PARAM"))
    std::cout << "restored " << param->getStringAttribute("id") << "=" << param->getStringAttribute("value") << "\n";

  const int ins = instance->getTotalNumInputChannels();
  const int outs = instance->getTotalNumOutputChannels();
  instance->prepareToPlay(rate, block);
  watch.prepare(rate, block);

  juce::AudioBuffer<float> work(std::max(ins, outs), block);
  juce::MidiBuffer midi;

  // Optional silence before the render, for a plug-in state to settle.
  const int prerollBlocks = static_cast<int>(std::ceil(settings.preroll * rate / block));
  for (int b = 0; b < prerollBlocks; ++b)
  {
    work.clear();
    watch.process(work);
    instance->processBlock(work, midi);
  }

  const int length = input.getNumSamples();
  juce::AudioBuffer<float> output(outs, length);
  for (int start = 0; start < length; start += block)
  {
    const int n = std::min(block, length - start);
    work.setSize(work.getNumChannels(), n, false, false, true);
    work.clear();
    for (int c = 0; c < ins; ++c)
      work.copyFrom(c, 0, input, std::min(c, input.getNumChannels() - 1), start, n);
    watch.process(work);
    instance->processBlock(work, midi);
    for (int c = 0; c < outs; ++c)
      output.copyFrom(c, start, work, c, 0, n);
  }
  instance->releaseResources();

  writeWav(settings.out, output, rate);
  std::cout << "input  " << levels(input) << "\n";
  std::cout << "output " << levels(output) << "\n";
  std::cout << "wrote " << settings.out.getFullPathName() << " (" << outs << " channels, " << length
            << " frames at " << rate << " Hz)\n";
  // The output holds the silence and the dry signal that followed: not a
  // render of the model.
  if (const auto error = watch.leftPlay())
  {
    std::cout << std::flush;
    std::cerr << "zyl_vst3_host: the model left play during the render: " << zyl_tools::terminal_text(*error) << "\n";
    return 3;
  }
  return 0;
}

int writeSignal(const SignalSettings& settings)
{
  const auto signal = makeGuitarSignal(settings.rate, settings.seconds);
  writeWav(settings.out, signal, settings.rate);
  std::cout << "signal " << levels(signal) << "\n";
  return 0;
}

// ---------------------------------------------------------------------------
// Editor window

// The X connection of the window command, opened before the framework opens
// its own. A bare X server (such as Xvfb) has no window manager, so the atoms
// that one would create do not exist, and the framework only looks those up;
// interning them here makes them exist. The connection stays open, so the
// server keeps them, and captures the window at the end.
::Display* windowDisplay = nullptr;

void openWindowDisplay()
{
  windowDisplay = XOpenDisplay(nullptr);
  if (windowDisplay == nullptr)
    throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
  const char* atoms[] = {"WM_PROTOCOLS",         "WM_TAKE_FOCUS",       "WM_DELETE_WINDOW",
                         "WM_CHANGE_STATE",      "WM_STATE",            "_NET_WM_PING",
                         "_NET_WM_WINDOW_TYPE",  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                         "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS",  "_MOTIF_WM_HINTS",
                         "_NET_WM_ALLOWED_ACTIONS"};
  for (const char* name : atoms)
    XInternAtom(windowDisplay, name, False);
  XSync(windowDisplay, False);
}

// The window's pixels as the X server shows them, the plug-in's embedded
// view included.
juce::Image captureWindow(::Window window, int width, int height)
{
  XSync(windowDisplay, False);
  XImage* shot = XGetImage(windowDisplay, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                           AllPlanes, ZPixmap);
  if (shot == nullptr)
    throw std::runtime_error("cannot read the window's pixels");
  const auto channel = [](unsigned long pixel, unsigned long mask)
  {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
      mask >>= 1;
      ++shift;
    }
    return static_cast<juce::uint8>(mask == 0 ? 0 : ((pixel >> shift) & mask) * 255 / mask);
  };
  juce::Image image(juce::Image::RGB, width, height, false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
    {
      const unsigned long pixel = XGetPixel(shot, x, y);
      image.setPixelAt(x, y, juce::Colour(channel(pixel, shot->red_mask), channel(pixel, shot->green_mask),
                                          channel(pixel, shot->blue_mask)));
    }
  XDestroyImage(shot);
  return image;
}

// Heap bytes in use (the main arena and the blocks mapped on their own).
std::size_t heapInUse()
{
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Opens the plug-in's view in a top-level window of its size, runs the event
// loop for the given time, then saves the window's pixels as a PNG. With
// --cycles N the view is opened for that time and closed again N times in the
// same window, the pixels taken before the last closing.
int showWindow(const std::string& bundle, const WindowSettings& settings)
{
  const double seconds = settings.seconds;
  const int cycles = settings.cycles;

  auto instance = instantiate(bundle, 48000.0, 512);
  instance->prepareToPlay(48000.0, 512);

  juce::Component window;
  window.setName("zyl_vst3_host");
  window.setOpaque(true);
  std::unique_ptr<juce::AudioProcessorEditor> view;
  int opened = 0;
  // Heap in use after the first closing and after the middle one: the first
  // openings fill the framework's caches, so growth is judged from the middle.
  std::size_t heapAfterFirst = 0, heapAfterMiddle = 0, heapAfterLast = 0;
  juce::Image shot;
  std::string failure;

  const auto open = [&]
  {
    view.reset(instance->createEditorIfNeeded());
    if (view == nullptr)
      throw std::runtime_error("the plug-in has no editor");
    ++opened;
    window.setSize(view->getWidth(), view->getHeight());
    window.addAndMakeVisible(*view);
    if (!window.isOnDesktop())
    {
      window.addToDesktop(0);
      window.setVisible(true);
    }
  };
  const auto close = [&]
  {
    window.removeChildComponent(view.get());
    view.reset();
  };

  // Each opening lasts the given time; the last one is captured.
  std::function<void()> endOfOpening = [&]
  {
    try
    {
      if (opened == cycles)
      {
        // Into the image made at the first opening, so the heap counts match.
        const auto handle = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());
        const auto captured = captureWindow(handle, window.getWidth(), window.getHeight());
        shot = shot.rescaled(captured.getWidth(), captured.getHeight());
        juce::Graphics(shot).drawImageAt(captured, 0, 0);
      }
      close();
      if (opened == 1)
        heapAfterFirst = heapInUse();
      if (opened == (cycles + 1) / 2)
        heapAfterMiddle = heapInUse();
      if (opened == cycles)
        heapAfterLast = heapInUse();
      if (opened < cycles)
      {
        open();
        juce::Timer::callAfterDelay(static_cast<int>(seconds * 1000.0), endOfOpening);
        return;
      }
    }
    catch (const std::exception& e)
    {
      failure = e.what();
    }
    juce::MessageManager::getInstance()->stopDispatchLoop();
  };
  open();
  shot = juce::Image(juce::Image::RGB, window.getWidth(), window.getHeight(), false);
  juce::Timer::callAfterDelay(static_cast<int>(seconds * 1000.0), endOfOpening);
  juce::MessageManager::getInstance()->runDispatchLoop();

  if (view != nullptr)
    close();
  instance->releaseResources();
  if (!failure.empty())
    throw std::runtime_error(failure);

  const auto& out = settings.out;
  writeReplacing(out,
                 [&shot](std::unique_ptr<juce::FileOutputStream> stream)
                 {
                   juce::PNGImageFormat png;
                   return png.writeImageToStream(shot, *stream) && stream->getStatus().wasOk();
                 });
  std::cout << "window " << shot.getWidth() << "x" << shot.getHeight() << "\n";
  if (cycles > 1)
  {
    std::cout << "opened " << opened << " times\n";
    std::cout << "heap after closing 1: " << heapAfterFirst << " bytes, " << (cycles + 1) / 2 << ": "
              << heapAfterMiddle << " bytes, " << cycles << ": " << heapAfterLast << " bytes\n";
  }
  std::cout << "wrote " << out.getFullPathName() << "\n";
  return 0;
}

const char* const kUsage = "usage: zyl_vst3_host factory <bundle.vst3>\n"
                           "       zyl_vst3_host params <bundle.vst3>\n"
                           "       zyl_vst3_host render <bundle.vst3> --out <out.wav> [--in <in.wav>]\n"
                           "                     [--model <file>] [--ir <file>] [--set <id>=<value>]...\n"
                           "                     [--rate <Hz>] [--block <frames>] [--seconds <s>] [--preroll <s>]\n"
                           "       zyl_vst3_host signal --out <out.wav> [--rate <Hz>] [--seconds <s>]\n"
                           "       zyl_vst3_host window <bundle.vst3> --out <shot.png> [--seconds <s>] [--cycles <n>]\n";

const std::set<std::string> kRenderOptions = {"out", "in", "model", "ir", "set", "rate", "block", "seconds", "preroll"};
const std::set<std::string> kSignalOptions = {"out", "rate", "seconds"};
const std::set<std::string> kWindowOptions = {"out", "seconds", "cycles"};

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  try
  {
    if (command == "factory" && argc == 3)
      return printFactory(argv[2]);

    // Arguments are checked before the framework starts.
    if (command == "render" && argc >= 3)
    {
      const auto settings = validateRender(parseOptions(argc, argv, 3, kRenderOptions));
      juce::ScopedJuceInitialiser_GUI juce;
      return render(argv[2], settings);
    }
    if (command == "window" && argc >= 3)
    {
      const auto settings = validateWindow(parseOptions(argc, argv, 3, kWindowOptions));
      openWindowDisplay();
      juce::ScopedJuceInitialiser_GUI juce;
      return showWindow(argv[2], settings);
    }
    if (command == "signal")
    {
      const auto settings = validateSignal(parseOptions(argc, argv, 2, kSignalOptions));
      juce::ScopedJuceInitialiser_GUI juce;
      return writeSignal(settings);
    }
    if (command == "params" && argc == 3)
    {
      juce::ScopedJuceInitialiser_GUI juce;
      return printParameters(argv[2]);
    }
    throw UsageError("unknown command or wrong arguments");
  }
  catch (const UsageError& e)
  {
    std::cerr << "zyl_vst3_host: " << zyl_tools::terminal_text(e.what()) << "\n" << kUsage;
    return 2;
  }
  catch (const std::exception& e)
  {
    std::cerr << "zyl_vst3_host: " << zyl_tools::terminal_text(e.what()) << "\n";
    return 1;
  }
}
