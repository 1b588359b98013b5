#include "plugin/UIPalette.h"

#include <cstdlib>
#include <iterator>

namespace
{
juce::Colour rgb(juce::uint32 value)
{
  return juce::Colour(0xFF000000u | value);
}

UIPalette makePalette(const juce::uint32 (&c)[14])
{
  return UIPalette{rgb(c[0]), rgb(c[1]), rgb(c[2]),  rgb(c[3]),  rgb(c[4]),  rgb(c[5]),  rgb(c[6]),
                   rgb(c[7]), rgb(c[8]), rgb(c[9]), rgb(c[10]), rgb(c[11]), rgb(c[12]), rgb(c[13])};
}
} // namespace

int uiPaletteIndexFor(const char* value)
{
  if (value == nullptr)
    return kDefaultUIPalette;
  const int index = std::atoi(value);
  return index < 0 || index >= kUIPaletteCount ? kDefaultUIPalette : index;
}

int getUIPaletteIndex()
{
  static const int idx = uiPaletteIndexFor(std::getenv("ZYL_PALETTE"));
  return idx;
}

const UIPalette& uiPaletteAt(int index)
{
  static const UIPalette palettes[] = {
    // Green over tan.
    makePalette({0x2c5524, 0x5d8a3e, 0x40632a, 0xcda96b, 0xb28a48, 0x8a6a30, 0x6f9a4b, 0x4a7031, 0x1e3d17,
                 0x274d1e, 0xf2ebd8, 0x2e2416, 0x2e2416, 0x2e2416}),
    // Charcoal.
    makePalette({0x131316, 0x26262b, 0x17171b, 0x3a332a, 0x29241d, 0x14110d, 0x3f3f46, 0x2b2b31, 0x0b0b0d,
                 0x232329, 0xf2ebd8, 0xf2ebd8, 0xf2ebd8, 0xf2ebd8}),
    // Gold and brown, the default.
    makePalette({0x7d5f30, 0xdcc79c, 0xc9ab72, 0x8a6136, 0x6f4b26, 0x54381c, 0xb28c4f, 0x9c7a3e, 0x6b4c22,
                 0x75582c, 0x3a2a12, 0xf2ebd8, 0x2e2416, 0xf2ebd8}),
    // Burgundy.
    makePalette({0x2e0d13, 0x712632, 0x4a141e, 0x33272b, 0x20181b, 0x100a0c, 0x83303f, 0x5c212d, 0x290a10,
                 0x45121c, 0xf2ebd8, 0xf2ebd8, 0xf2ebd8, 0xf2ebd8}),
    // Navy and slate.
    makePalette({0x12233c, 0x2e4d75, 0x1d3450, 0x59636c, 0x3f464e, 0x23282e, 0x40648f, 0x2c4a6e, 0x0d1b2e,
                 0x1b3252, 0xf2ebd8, 0xf2ebd8, 0xf2ebd8, 0xf2ebd8}),
  };
  // Sized by its rows: a palette added without a new count, or a count without
  // its row (which would be all transparent black), does not build.
  static_assert(std::size(palettes) == kUIPaletteCount, "kUIPaletteCount must count the palettes listed here");
  return palettes[juce::jlimit(0, kUIPaletteCount - 1, index)];
}

const UIPalette& getUIPalette()
{
  return uiPaletteAt(getUIPaletteIndex());
}
