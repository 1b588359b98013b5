#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/ParameterTable.h"

// The framework's parameters made from the table.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
