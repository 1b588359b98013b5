// Opening and closing the window as a host does, many times over.

#include "editor/editor_support.h"
#include "support/alloc_counter.h"

namespace
{
using namespace editor_test;

// Heap blocks in use across the process.
long heapInUse()
{
  return zyl_test::live_allocations();
}

// One open and close as a host does it: the framework's editor slot, a paint,
// a few timer ticks, and the close.
void openPaintAndClose(ZYLPlayerProcessor& processor)
{
  std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
  ASSERT_NE(dynamic_cast<ZYLPlayerEditor*>(editor.get()), nullptr);
  ASSERT_EQ(processor.getActiveEditor(), editor.get());
  snapshot(*editor);
  ZYLPlayerEditorTestAccess parts(*dynamic_cast<ZYLPlayerEditor*>(editor.get()));
  for (int i = 0; i < 3; ++i)
    parts.tick();
  editor.reset();
  dispatchPendingMessages();
}

TEST(EditorLifecycle, AHundredOpeningsAndClosingsLeakNothing)
{
  // Under the sanitizers the heap is not counted here (their runtime owns
  // malloc); the openings still run, for their use-after-free and leak checks.
  const bool counted = zyl_test::allocation_counting_available();
  ZYLPlayerProcessor processor;
  processor.prepareToPlay(48000.0, 512);
  // The first openings fill the framework's caches (fonts, timers, and the
  // glyph cache, which grows in steps while it misses often: about twenty
  // paints of the whole window).
  for (int i = 0; i < 30; ++i)
    openPaintAndClose(processor);

  const auto before = heapInUse();
  std::unique_ptr<juce::AudioProcessorEditor> open(processor.createEditorIfNeeded());
  snapshot(*open);
  dispatchPendingMessages();
  const auto oneEditor = heapInUse() - before;
  open.reset();
  dispatchPendingMessages();
  EXPECT_EQ(processor.getActiveEditor(), nullptr);
  if (counted)
  {
    ASSERT_GT(oneEditor, 0);
  }

  const auto start = heapInUse();
  for (int i = 0; i < 100; ++i)
    openPaintAndClose(processor);
  const auto grown = heapInUse() - start;
  // A leak of one block per opening would add a hundred; a few allow for the
  // framework's own threads.
  if (counted)
  {
    EXPECT_LT(grown, 10) << "one open editor holds " << oneEditor << " blocks";
  }
  EXPECT_EQ(processor.getActiveEditor(), nullptr);
}

} // namespace
