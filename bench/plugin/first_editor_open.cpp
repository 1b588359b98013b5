// How long processBlock takes while the first editor of a process opens.
//
// A host's audio thread keeps its own pace while the user opens the window; a
// block that takes longer than its own length (1.33 ms for 64 frames at
// 48 kHz) is a click. What happens the first time (fonts found and loaded,
// the framework's caches built) happens once per process, so each run is a
// fresh child process of this program:
//
//   zyl_first_editor_open [--runs N] [--same-core] [--direct]
//
// Each child makes the plug-in as a host does (createPluginFilter; --direct
// constructs the processor itself, as the tests do, which leaves the
// framework's one-time set-up to the first editor), loads the standard
// WaveNet, prepares for 64-frame blocks and runs an audio thread at real-time
// pace on a core of its own (the editor's thread on another; --same-core puts
// both on one, to see CPU contention), then opens the editor on the main
// thread and paints it as a host's first display would. Per block it reads the
// thread's page faults and context switches: a voluntary switch inside a block
// means it waited for something, an involuntary one that it lost the core. The
// parent prints each run and the worst block during an opening over all runs.

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "standard_wavenet.h"

extern char** environ;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 64;
constexpr double kRate = 48000.0;
const auto kPeriod = std::chrono::nanoseconds(static_cast<long long>(kBlock * 1e9 / kRate));

struct BlockRecord
{
  Clock::time_point start;
  double micros = 0.0;
  long minorFaults = 0, majorFaults = 0, voluntary = 0, involuntary = 0;
};

std::vector<int> allowedCpus()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set))
        cpus.push_back(c);
  return cpus;
}

void pinTo(pthread_t thread, int cpu)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(thread, sizeof(set), &set);
}

struct Rusage
{
  long minor = 0, major = 0, voluntary = 0, involuntary = 0;
  static Rusage now()
  {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_minflt, u.ru_majflt, u.ru_nvcsw, u.ru_nivcsw};
  }
};

int runChild(bool sameCore, bool direct)
{
  const juce::ScopedJuceInitialiser_GUI framework;

  const auto cpus = allowedCpus();
  const int audioCpu = cpus.empty() ? 0 : cpus.back();
  const int editorCpu = sameCore || cpus.size() < 2 ? audioCpu : cpus[cpus.size() - 2];
  pinTo(pthread_self(), editorCpu);

  const auto modelFile = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getNonexistentChildFile("zyl-first-editor", ".zyl");
  modelFile.replaceWithText(juce::String(zyl_bench::standard_wavenet_json(zyl_bench::WaveNetForm::Plain).dump()));

  // Made as a host makes it, or (--direct) as the tests do, which leaves the
  // framework's one-time set-up to the first editor.
  std::unique_ptr<juce::AudioProcessor> made(direct ? new ZYLPlayerProcessor() : createPluginFilter());
  auto& processor = dynamic_cast<ZYLPlayerProcessor&>(*made);
  processor.prepareToPlay(kRate, kBlock);
  processor.loadModel(modelFile);
  modelFile.deleteFile();

  std::vector<BlockRecord> records(static_cast<size_t>(4.0 * kRate / kBlock));
  std::atomic<size_t> recorded{0};
  std::atomic<bool> stop{false};

  std::thread audio([&] {
    sched_param priority{};
    priority.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority); // where allowed
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    juce::Random random(7);
    auto next = Clock::now();
    for (size_t n = 0; n < records.size() && !stop.load(); ++n)
    {
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
          buffer.setSample(c, i, 0.2f * (random.nextFloat() - 0.5f));
      const auto before = Rusage::now();
      const auto start = Clock::now();
      processor.processBlock(buffer, midi);
      const auto end = Clock::now();
      const auto after = Rusage::now();
      records[n] = {start, std::chrono::duration<double, std::micro>(end - start).count(),
                    after.minor - before.minor, after.major - before.major,
                    after.voluntary - before.voluntary, after.involuntary - before.involuntary};
      recorded.store(n + 1);
      next += kPeriod;
      if (next < Clock::now())
        next = Clock::now();
      std::this_thread::sleep_until(next);
    }
  });
  pinTo(audio.native_handle(), audioCpu);

  // A second of playing before the window opens.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto openStart = Clock::now();
  auto editor = std::unique_ptr<juce::AudioProcessorEditor>(processor.createEditorIfNeeded());
  const auto constructed = Clock::now();
  const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
  const auto openEnd = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  processor.editorBeingDeleted(editor.get());
  editor.reset();
  stop = true;
  audio.join();

  // Worst block before the opening (the first 100 blocks left out) and while
  // it ran (a block that started before its end).
  const size_t count = recorded.load();
  BlockRecord before, during;
  for (size_t n = 100; n < count; ++n)
  {
    const auto& r = records[n];
    auto& worst = r.start < openStart ? before : (r.start <= openEnd ? during : before);
    if (r.micros > worst.micros)
      worst = r;
  }
  long faults = 0, voluntary = 0, involuntary = 0;
  for (size_t n = 0; n < count; ++n)
    if (records[n].start >= openStart && records[n].start <= openEnd)
    {
      faults += records[n].minorFaults + records[n].majorFaults;
      voluntary += records[n].voluntary;
      involuntary += records[n].involuntary;
    }
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%.1f %.1f %.1f %.1f %ld %ld %ld %ld %ld %ld\n", during.micros, before.micros,
              ms(constructed - openStart), ms(openEnd - constructed), during.minorFaults + during.majorFaults,
              during.voluntary, during.involuntary, faults, voluntary, involuntary);
  return image.isValid() ? 0 : 1;
}

int runParent(int runs, bool sameCore, bool direct)
{
  std::printf("Each run: the worst block during the first opening and before it (us), the editor's construction\n"
              "and first paint (ms), and the audio thread's page faults / voluntary / involuntary context switches\n"
              "in that worst block and in all blocks of the opening.\n"
              "run     during     before  construct     paint  worst block    opening\n");
  double worst = 0.0;
  for (int run = 0; run < runs; ++run)
  {
    int out[2];
    if (pipe(out) != 0)
      return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe", child = "--child", same = "--same-core", made = "--direct";
    std::vector<char*> argv{self.data(), child.data()};
    if (sameCore)
      argv.push_back(same.data());
    if (direct)
      argv.push_back(made.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[512];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
      text.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
      std::fprintf(stderr, "run %d failed\n", run + 1);
      return 1;
    }
    double during = 0, before = 0, construct = 0, paint = 0;
    long faults = 0, voluntary = 0, involuntary = 0, allFaults = 0, allVoluntary = 0, allInvoluntary = 0;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %ld %ld %ld %ld %ld %ld", &during, &before, &construct, &paint,
                    &faults, &voluntary, &involuntary, &allFaults, &allVoluntary, &allInvoluntary) != 10)
    {
      std::fprintf(stderr, "run %d: unreadable result \"%s\"\n", run + 1, text.c_str());
      return 1;
    }
    const auto counts = [](long a, long b, long c) {
      return std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c);
    };
    std::printf("%3d  %9.1f  %9.1f  %9.1f  %8.1f  %11s  %9s\n", run + 1, during, before, construct, paint,
                counts(faults, voluntary, involuntary).c_str(),
                counts(allFaults, allVoluntary, allInvoluntary).c_str());
    worst = std::max(worst, during);
  }
  std::printf("worst block during a first opening: %.1f us (a block lasts %.1f us)\n", worst,
              kBlock * 1e6 / kRate);
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  bool child = false, sameCore = false, direct = false;
  int runs = 5;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--child")
      child = true;
    else if (arg == "--same-core")
      sameCore = true;
    else if (arg == "--direct")
      direct = true;
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
    {
      std::fprintf(stderr, "usage: %s [--runs N] [--same-core] [--direct]\n", argv[0]);
      return 2;
    }
  }
  return child ? runChild(sameCore, direct) : runParent(runs, sameCore, direct);
}
