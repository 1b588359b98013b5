#include "plugin/EditorFonts.h"

namespace
{
// The style name of the default face's slanted bold when the framework's own
// "Bold Italic" would not find it; empty when it would, or when there is none.
juce::String slantedBoldStyleName()
{
  const juce::Font requested(12.0f, juce::Font::bold | juce::Font::italic);
  const auto typeface = requested.getTypefacePtr();
  if (typeface == nullptr || typeface->getStyle() == requested.getTypefaceStyle())
    return {};
  for (const juce::String& style : juce::Font::findAllTypefaceStyles(typeface->getName()))
    if (style.containsIgnoreCase("Bold") && (style.containsIgnoreCase("Oblique") || style.containsIgnoreCase("Italic")))
      return style;
  return {};
}
} // namespace

juce::Font editorFont(float height, int styleFlags)
{
  constexpr int boldItalic = juce::Font::bold | juce::Font::italic;
  if ((styleFlags & boldItalic) == boldItalic)
  {
    static const juce::String slantedBold = slantedBoldStyleName();
    if (slantedBold.isNotEmpty())
      return juce::Font(juce::Font::getDefaultSansSerifFontName(), slantedBold, height);
  }
  return juce::Font(height, styleFlags);
}
