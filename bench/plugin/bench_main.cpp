// Entry point of the plug-in benchmarks. The framework lives inside main: it
// is initialised before the first benchmark and shut down after the last,
// while its own lazily created statics (the list of objects it deletes at
// shutdown among them) still exist. A static initialiser of ours would be
// destroyed after them, during exit, and its shutdown would read a list that
// is already gone.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
  // The processors' parameter state runs on the framework's message manager.
  const juce::ScopedJuceInitialiser_GUI framework;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
