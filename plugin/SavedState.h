#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

#include "plugin/StateBlock.h"

namespace juce
{
class AudioProcessorValueTreeState;
}

// The saved state: the framework's XML-in-binary block holding the parameter
// tree, with the paths of the loaded model and impulse response as two
// properties of the tree ("modelPath", "irPath").
//
// Threading: whatever thread the host calls state on; nothing here touches
// the audio thread's data but the parameters' own atomics.
//
// Reading a block (readSavedState, savedPaths, resolveSavedPath) needs only
// the framework's data structures (SavedStateRead.cpp), so it also builds
// without the processor's modules; writing and applying the parameters
// (SavedState.cpp) need the parameter tree.
struct SavedPaths
{
  juce::String modelPath;
  juce::String irPath;
};

// The tree's properties holding the model's and the impulse response's paths.
inline const char* const kSavedPathAttributes[] = {"modelPath", "irPath"};

// What writeSavedState adds to a tree that restoreParameters applied: a
// parameter entry for each parameter the tree lacks, values written again,
// and the two paths (see state_block::NextSave). readSavedState keeps room
// for it, so a state it takes is taken again once saved.
const state_block::NextSave& whatTheNextSaveAdds();

void writeSavedState(juce::AudioProcessorValueTreeState& parameters, const SavedPaths& paths,
                     juce::MemoryBlock& destination);

// The tree in a state block; none when the block is not a well-formed
// framework XML wrapper (see StateBlock.h), its XML does not parse completely
// or lies beyond the bounds with what the next save adds, or it gives no
// valid tree.
std::optional<juce::ValueTree> readSavedState(const void* data, int sizeInBytes);

// Gives the parameters the values the tree holds, whatever its type name is;
// a value that is not a finite number leaves its parameter as it is.
void restoreParameters(juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree);

SavedPaths savedPaths(const juce::ValueTree& tree);

// What a saved path asks for: a file to load, or, when its file is not on
// this machine (a project moved between machines, a drive not mounted), the
// path to keep saving until something else is loaded. An empty path asks for
// neither.
struct SavedFile
{
  juce::File toLoad;
  juce::String unresolved;
};
SavedFile resolveSavedPath(const juce::String& path);
