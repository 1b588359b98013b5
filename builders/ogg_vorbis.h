#pragma once
// Ogg Vorbis streams re-paged with other packets, with junk between their
// pages, or chained, for the cabinet's tests and fuzz seeds (libogg, and
// libvorbis for the audio packets' block sizes).

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// `packet` on pages of its own of at most `segments` lacing values each,
// numbered on from `sequence`.
inline void append_packet_pages(std::string& out, const ogg_packet& packet, std::uint32_t serial,
                                std::uint32_t& sequence, size_t segments)
{
  std::vector<unsigned char> lacing;
  for (long left = packet.bytes;; left -= 255)
  {
    lacing.push_back(static_cast<unsigned char>(left >= 255 ? 255 : left));
    if (left < 255)
      break;
  }
  const auto put = [](std::string& s, std::uint64_t v, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
      s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  size_t body = 0;
  for (size_t first = 0; first < lacing.size(); first += segments)
  {
    const size_t n = std::min(lacing.size() - first, segments);
    const bool ends = first + n == lacing.size();
    std::string header = "OggS";
    header += '\0';
    header += static_cast<char>((first > 0 ? 1 : 0) | (packet.b_o_s != 0 && first == 0 ? 2 : 0) |
                                (packet.e_o_s != 0 && ends ? 4 : 0));
    put(header, static_cast<std::uint64_t>(ends ? packet.granulepos : -1), 8);
    put(header, serial, 4);
    put(header, sequence++, 4);
    put(header, 0, 4); // the checksum, set below
    header += static_cast<char>(n);
    size_t bytes = 0;
    for (size_t i = first; i < first + n; ++i)
    {
      header += static_cast<char>(lacing[i]);
      bytes += lacing[i];
    }
    std::string page_body(reinterpret_cast<const char*>(packet.packet) + body, bytes);
    body += bytes;
    ogg_page page;
    page.header = reinterpret_cast<unsigned char*>(header.data());
    page.header_len = static_cast<long>(header.size());
    page.body = reinterpret_cast<unsigned char*>(page_body.data());
    page.body_len = static_cast<long>(page_body.size());
    ogg_page_checksum_set(&page);
    out += header + page_body;
  }
}

// Each packet of the Ogg Vorbis stream `ogg` (one logical stream), in order,
// to `f`, which may change it (its data must outlive the call), paged again
// into one stream of the same serial number: the headers flushed before the
// audio and the audio a page of 4 KB or so at a time, as an encoder pages
// them; or, given `page_bytes`, every packet on pages of its own of at most
// about that many bytes (at least 255).
// Each audio packet carries its granule position (the encoder gives only a
// page's last one), so that any page may end after it.
template <typename F> std::string repaged(const std::string& ogg, F&& f, long page_bytes = 0)
{
  ogg_stream_state in;
  ogg_stream_state out;
  bool started = false;
  std::string result;
  long packets = 0;
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  bool vorbis = true;
  long previous_block = 0;
  ogg_int64_t granule = 0;
  std::uint32_t sequence = 0;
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
                    if (packets < 3)
                    {
                      vorbis = vorbis && vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
                      packet.granulepos = 0;
                    }
                    else if (vorbis)
                    {
                      // A block overlaps half of the one before it.
                      const long block = vorbis_packet_blocksize(&info, &packet);
                      if (block > 0)
                      {
                        granule += previous_block > 0 ? (previous_block + block) / 4 : 0;
                        previous_block = block;
                      }
                      if (packet.granulepos == -1)
                        packet.granulepos = granule;
                    }
                    f(packets, packet);
                    if (page_bytes > 0)
                    {
                      append_packet_pages(result, packet, static_cast<std::uint32_t>(ogg_page_serialno(&page)),
                                          sequence, page_bytes < 255 ? 1 : static_cast<size_t>(page_bytes / 255));
                      ++packets;
                      continue;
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
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return result;
}

// The Ogg Vorbis stream `ogg` with its packet `index` (0 the identification
// header, 1 the comment header, 2 the setup header, 3 on the audio) replaced
// by `bytes`, re-paged (see repaged()).
inline std::string with_packet(const std::string& ogg, long index, const std::string& bytes)
{
  return repaged(ogg,
                 [&](long n, ogg_packet& packet)
                 {
                   if (n == index)
                   {
                     packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
                     packet.bytes = static_cast<long>(bytes.size());
                   }
                 });
}

// The stream with its comment header replaced by `comments`.
inline std::string with_comment_header(const std::string& ogg, const std::string& comments)
{
  return with_packet(ogg, 1, comments);
}

// The stream's packet `index` padded to `bytes` bytes: a decoder reads a
// header or an audio packet up to its last field and ignores the rest.
inline std::string with_packet_padded(const std::string& ogg, long index, size_t bytes)
{
  std::string padded;
  return repaged(ogg,
                 [&](long n, ogg_packet& packet)
                 {
                   if (n != index)
                     return;
                   padded.assign(reinterpret_cast<const char*>(packet.packet), static_cast<size_t>(packet.bytes));
                   padded.resize(bytes > padded.size() ? bytes : padded.size(), '\x55');
                   packet.packet = reinterpret_cast<unsigned char*>(padded.data());
                   packet.bytes = static_cast<long>(padded.size());
                 });
}

// A codebook of a setup header: its dimensions and entries, every codeword
// of the same length (one run of the ordered form), and a lookup table of
// entries x dimensions one-bit values when `lookup`.
struct Codebook
{
  std::uint32_t dimensions;
  std::uint32_t entries;
  bool lookup = false;
};

// A residue of the setup header: its group book (an index into the
// codebooks) and its classifications, each with no stage books.
struct Residue
{
  std::uint8_t group_book;
  std::uint32_t classifications;
};

// A setup header of the given codebooks, then (when there are residues) one
// time-domain entry, one floor of type 1 with no partitions and the residues
// (of type 0), and nothing the decoder needs after them: libvorbis unpacks
// what is there, then refuses it.
inline std::string setup_header(const std::vector<Codebook>& books, const std::vector<Residue>& residues = {})
{
  oggpack_buffer b;
  oggpack_writeinit(&b);
  oggpack_write(&b, 5, 8);
  for (const char c : std::string("vorbis"))
    oggpack_write(&b, static_cast<unsigned char>(c), 8);
  oggpack_write(&b, static_cast<unsigned long>(books.size() - 1), 8);
  for (const auto& book : books)
  {
    int length = 1;
    while ((std::uint64_t{1} << length) < book.entries)
      ++length;
    int run_bits = 0;
    for (std::uint32_t v = book.entries; v != 0; v >>= 1)
      ++run_bits;
    oggpack_write(&b, 0x564342, 24);
    oggpack_write(&b, book.dimensions, 16);
    oggpack_write(&b, book.entries, 24);
    oggpack_write(&b, 1, 1); // ordered
    oggpack_write(&b, static_cast<unsigned long>(length - 1), 5);
    oggpack_write(&b, book.entries, run_bits);
    oggpack_write(&b, book.lookup ? 2 : 0, 4);
    if (book.lookup)
    {
      oggpack_write(&b, 0, 32); // minimum
      oggpack_write(&b, 0, 32); // delta
      oggpack_write(&b, 0, 4);  // one bit a value
      oggpack_write(&b, 0, 1);
      const std::uint64_t values = std::uint64_t{book.entries} * book.dimensions;
      for (std::uint64_t i = 0; i < values; i += 32)
        oggpack_write(&b, 0x55555555u, static_cast<int>(std::min<std::uint64_t>(32, values - i)));
    }
  }
  oggpack_write(&b, 0, 6);
  oggpack_write(&b, 0, 16);
  if (!residues.empty())
  {
    oggpack_write(&b, 0, 6);  // one floor
    oggpack_write(&b, 1, 16); // of type 1
    oggpack_write(&b, 0, 5);  // no partitions
    oggpack_write(&b, 0, 2);  // the multiplier
    oggpack_write(&b, 1, 4);  // range bits
    oggpack_write(&b, static_cast<unsigned long>(residues.size() - 1), 6);
    for (const auto& residue : residues)
    {
      oggpack_write(&b, 0, 16);   // type 0
      oggpack_write(&b, 0, 24);   // begin
      oggpack_write(&b, 0, 24);   // end
      oggpack_write(&b, 31, 24);  // partition size, less one
      oggpack_write(&b, residue.classifications - 1, 6);
      oggpack_write(&b, residue.group_book, 8);
      for (std::uint32_t i = 0; i < residue.classifications; ++i)
        oggpack_write(&b, 0, 4); // no stages
    }
  }
  std::string header(reinterpret_cast<const char*>(oggpack_get_buffer(&b)), static_cast<size_t>(oggpack_bytes(&b)));
  oggpack_writeclear(&b);
  return header;
}

// The pages of `ogg` with `junk` before each page whose index (from 0) is in
// `before`; an index of the page count puts it after the last page.
inline std::string with_junk(const std::string& ogg, const std::vector<long>& before, const std::string& junk)
{
  std::string result;
  long n = 0;
  const auto junkBefore = [&](long page)
  {
    for (const long i : before)
      if (i == page)
        result += junk;
  };
  for_each_page(ogg,
                [&](ogg_page& page)
                {
                  junkBefore(n++);
                  append_page(result, page);
                });
  junkBefore(n);
  return result;
}

// The index of the first page of `ogg` after the one that ends its third
// packet (the setup header): the first audio page.
inline long first_audio_page(const std::string& ogg)
{
  long page = 0;
  long packets = 0;
  long first = -1;
  ogg_stream_state in;
  bool started = false;
  for_each_page(ogg,
                [&](ogg_page& p)
                {
                  if (!started)
                  {
                    ogg_stream_init(&in, ogg_page_serialno(&p));
                    started = true;
                  }
                  if (packets >= 3 && first < 0)
                    first = page;
                  ogg_stream_pagein(&in, &p);
                  ogg_packet packet;
                  while (ogg_stream_packetout(&in, &packet) == 1)
                    ++packets;
                  ++page;
                });
  if (started)
    ogg_stream_clear(&in);
  return first;
}

// The number of pages in `ogg`.
inline long page_count(const std::string& ogg)
{
  long n = 0;
  for_each_page(ogg, [&n](ogg_page&) { ++n; });
  return n;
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
