#pragma once
// Ogg Vorbis streams re-paged with another comment header, or chained, for
// the cabinet's tests and fuzz seeds (libogg only).

#include <ogg/ogg.h>

#include <cstdint>
#include <string>

namespace zyl_builders::ogg
{

// A Vorbis comment header packet: the vendor and `count` comments of
// `comment` each, and the framing bit.
inline std::string comment_packet(std::uint32_t count, const std::string& comment = {},
                                  const std::string& vendor = "zyl")
{
  const auto u32 = [](std::uint32_t v)
  {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string entry = u32(static_cast<std::uint32_t>(comment.size())) + comment;
  std::string p = "\x03vorbis" + u32(static_cast<std::uint32_t>(vendor.size())) + vendor + u32(count);
  p.reserve(p.size() + entry.size() * count + 1);
  for (std::uint32_t i = 0; i < count; ++i)
    p += entry;
  return p + '\x01';
}

// Each page of the Ogg stream `ogg`, in order, to `f` (which may change it).
template <typename F> void for_each_page(const std::string& ogg, F&& f)
{
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(ogg.size()));
  ogg.copy(buffer, ogg.size());
  ogg_sync_wrote(&sync, static_cast<long>(ogg.size()));
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1)
    f(page);
  ogg_sync_clear(&sync);
}

inline void append_page(std::string& out, const ogg_page& page)
{
  out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
  out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

// The Ogg Vorbis stream `ogg` (one logical stream) with its second packet,
// the comment header, replaced by `comments`: the same packets otherwise,
// paged again as an encoder pages them (the headers flushed before the audio).
inline std::string with_comment_header(const std::string& ogg, const std::string& comments)
{
  ogg_stream_state in;
  ogg_stream_state out;
  bool started = false;
  std::string result;
  long packets = 0;
  for_each_page(ogg,
                [&](ogg_page& page)
                {
                  if (!started)
                  {
                    ogg_stream_init(&in, ogg_page_serialno(&page));
                    ogg_stream_init(&out, ogg_page_serialno(&page));
                    started = true;
                  }
                  ogg_stream_pagein(&in, &page);
                  ogg_packet packet;
                  while (ogg_stream_packetout(&in, &packet) == 1)
                  {
                    if (packets == 1)
                    {
                      packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(comments.data()));
                      packet.bytes = static_cast<long>(comments.size());
                    }
                    ogg_stream_packetin(&out, &packet);
                    ogg_page written;
                    if (++packets == 3)
                      while (ogg_stream_flush(&out, &written) != 0)
                        append_page(result, written);
                    while (packets > 3 && ogg_stream_pageout(&out, &written) != 0)
                      append_page(result, written);
                  }
                });
  if (started)
  {
    ogg_page written;
    while (ogg_stream_flush(&out, &written) != 0)
      append_page(result, written);
    ogg_stream_clear(&in);
    ogg_stream_clear(&out);
  }
  return result;
}

// `links` copies of the Ogg stream `ogg` one after another, each under its
// own serial number (from `first_serial`): a chained file.
inline std::string chained(const std::string& ogg, int links, int first_serial = 1000)
{
  std::string result;
  for (int link = 0; link < links; ++link)
    for_each_page(ogg,
                  [&](ogg_page& page)
                  {
                    const auto serial = static_cast<std::uint32_t>(first_serial + link);
                    for (int i = 0; i < 4; ++i)
                      page.header[14 + i] = static_cast<unsigned char>((serial >> (8 * i)) & 0xFF);
                    ogg_page_checksum_set(&page);
                    append_page(result, page);
                  });
  return result;
}

} // namespace zyl_builders::ogg
