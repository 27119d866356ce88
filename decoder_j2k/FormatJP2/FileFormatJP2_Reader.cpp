/*
 * Recognises what kind of JPEG 2000 stream it is given and records its metadata and codestream
 * positions in a JP2FileInfo. Read looks at the first bytes and handles a raw codestream directly,
 * scans a tagged elementary stream, or walks the boxes of a JP2 file. Each box is parsed through a
 * view bounded to its contents, so a wrong length inside one box cannot pull in bytes of the next;
 * superboxes share one walker that calls back for each child. The parsing methods all write
 * through info_, which Read sets first, so they work only within a call to it. On success the
 * reader stands at the codestream, or at offset 0 if none was located.
 */
#include "decoder_j2k/FormatJP2/FileFormatJP2_Reader.h"

#include <new>

#include "core/vexaException.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace {

// Packs four characters with the first in the top byte, so "jp2h" becomes 0x6A703268 and compares
// directly with a type read from the file. The array bound of 5 rejects literals of any other
// length at compile time, which is why short types carry a trailing space. The uint8_t casts stop
// characters above 127 from being sign-extended.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The SOC marker FF4F followed at once by the SIZ marker FF51, which is how a bare codestream
// begins.
constexpr uint32_t kSocSiz = 0xFF4FFF51u;
// Association boxes nest; a chain deeper than this is not a real file and would only spend stack.
constexpr int kMaxAsocDepth = 32;

// The reverse of FourCC, for messages; bytes are copied as they are, printable or not.
std::string TypeChars(uint32_t type) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
  return s;
}

// The rest of a box's contents (at most size bytes) as text; the view is already bounded.
std::string ContentsText(BinaryReader& r, int64_t size) {
  std::string text;
  if (size <= 0) return text;
  text.resize(static_cast<size_t>(size));
  const int64_t n = r.GetStream()->Read(reinterpret_cast<uint8_t*>(text.data()), int64_t{0}, size);
  // A short read trims the text to the bytes received, and a negative result leaves it empty.
  text.resize(static_cast<size_t>(n > 0 ? n : 0));
  return text;
}

}  // namespace

// Writes upper-case hexadecimal, zero-padded to minWidth and at most 31 digits long. Only positive
// values are measured, so 0x1A2B3 with a minimum of 4 takes five digits, while zero and negative
// values get exactly the minimum: 0 gives 0000 and -1 gives FFFF.
std::string ToHexString(int64_t value, int minWidth) {
  static const char kDigits[] = "0123456789ABCDEF";
  int digits = 0;
  if (value >= 1)
    for (uint64_t v = static_cast<uint64_t>(value); v; v >>= 4) ++digits;
  int width = digits > minWidth ? digits : minWidth;
  if (width > 31) width = 31;
  std::string s(static_cast<size_t>(width), '0');
  for (int i = 0; i < width; ++i) {
    // Shifting a 64-bit value by 64 or more is undefined, and wide padding would get there. At 63
    // only copies of the sign remain, so the padding is 0 for positive values and F for negative
    // ones.
    const int shift = 4 * i < 63 ? 4 * i : 63;
    s[width - 1 - i] = kDigits[(value >> shift) & 0xF];
  }
  return s;
}

// One box header, positions relative to the stream of the reader it was read from.
struct FileFormatJP2_Reader::Box {
  int64_t start = 0;
  int64_t length = 0;   // clamped to the container
  int64_t header = 8;   // 8, or 16 with XLBox
  // Kept apart from the clamped length so that a parser can test what the file claims, as
  // ReadImageHeader does.
  uint64_t declared = 0;  // the length as written (after LBox 0 resolution)
  uint32_t type = 0;
  bool lboxZero = false;
  bool clamped = false;  // claimed more bytes than its container holds
  bool invalid = false;  // a length below its own header
  // Valid boxes give zero or more. An invalid one keeps length 0 and would give a negative size,
  // so `invalid` has to be tested before the contents are used.
  int64_t ContentsSize() const { return length - header; }
};

// A bounded view over a box's contents: reads past its end give zeros and set the overrun flag.
class FileFormatJP2_Reader::Contents {
 public:
  // The view starts behind the box header, at an address inside the parent's buffer, so that
  // buffer must stay in place while the view is used. stream_ is declared before reader_ because
  // reader_ is built on its address.
  Contents(BinaryReader& parent, const Box& box)
      : stream_(Base(parent) + box.start + box.header, box.ContentsSize()), reader_(&stream_) {}
  // A copy would have a reader_ that still points at the stream_ of the original.
  Contents(const Contents&) = delete;
  Contents& operator=(const Contents&) = delete;

  BinaryReader& Reader() { return reader_; }
  int64_t Size() const { return stream_.GetLength(); }

  // Box positions count from the origin of the parent's stream, so buffer plus origin turns them
  // into addresses. Nested boxes rely on this too, since there the parent is itself a view.
  static const uint8_t* Base(BinaryReader& r) {
    MemoryStream* m = r.GetStream()->AsMemoryStream();
    return m->GetBuffer() + m->GetOrigin();
  }

 private:
  UnmanagedMemoryStream stream_;
  BinaryReader reader_;
};

FileFormatJP2_Reader::FileFormatJP2_Reader(BinaryReader& reader, DecoderJ2kParameters& parameters)
    : reader_(reader), parameters_(parameters) {}

// Reads one header at `start` within a container that ends at `end`. False means only that fewer
// than 8 bytes are left. A malformed length still returns true with `invalid` set, so that the
// caller can choose between an error and a warning.
bool FileFormatJP2_Reader::ReadBoxHeader(BinaryReader& r, int64_t start, int64_t end, Box& box) {
  box = Box{};
  box.start = start;
  const int64_t room = end - start;
  if (room < 8) return false;
  r.Seek(start, 0);
  const uint32_t lbox = r.ReadUInt32();
  box.type = r.ReadUInt32();
  // LBox 0 means that the box runs to the end of its container.
  if (lbox == 0) {
    box.lboxZero = true;
    box.length = room;
    box.declared = static_cast<uint64_t>(room);
    return true;
  }
  uint64_t length = lbox;
  // LBox 1 announces a 64-bit length after the type, which makes the header 16 bytes. A length
  // below 16 could not even hold that header, just as the plain values 2 to 7 cannot hold the
  // short one.
  if (lbox == 1) {
    box.header = 16;
    if (room < 16) {
      box.invalid = true;
      return true;
    }
    length = r.ReadUInt64();
    if (length < 16) {
      box.invalid = true;
      return true;
    }
  } else if (lbox < 8) {
    box.invalid = true;
    return true;
  }
  box.declared = length;
  // The comparison is unsigned, so a 64-bit length with its top bit set counts as too long instead
  // of turning negative. Whatever passes fits in int64_t.
  if (length > static_cast<uint64_t>(room)) {
    box.clamped = true;
    box.length = room;
  } else {
    box.length = static_cast<int64_t>(length);
  }
  return true;
}

std::unique_ptr<JP2FileInfo> FileFormatJP2_Reader::Read() {
  try {
    // failed_ owns the result while parsing runs, and info_ is a plain alias for the other
    // methods. If parsing throws, failed_ still holds what was gathered up to then; on success
    // ownership moves to the caller and failed_ is left empty.
    failed_ = std::make_unique<JP2FileInfo>();
  } catch (const std::bad_alloc&) {
    throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "FileFormatJP2_Reader", 33);
  }
  info_ = failed_.get();
  JP2FileInfo& info = *info_;
  const int64_t length = reader_.Length();

  reader_.Seek(0, 0);
  // A stream shorter than 4 bytes gives 0, matches none of the known starts and falls through to
  // the bare SOC test.
  const uint32_t first = length >= 4 ? reader_.ReadUInt32() : 0;
  if (first == kSocSiz) {
    info.isRawCodestream = 1;
    reader_.Seek(0, 0);
    info.codestreams.push_back({0, length});
    info.headerRecognised = 1;
  } else if (first == FourCC("elsm")) {
    info.isElementaryStream = 1;
    ScanElementaryStream();
    info.headerRecognised = 1;
  } else if (first == 0x0000000Cu && length >= 12 && reader_.ReadUInt32() == FourCC("jP  ") &&
             reader_.ReadUInt32() == 0x0D0A870Au) {
    // The signature box is 12 bytes long: length, type and four fixed bytes. The File Type box is
    // therefore expected at offset 12.
    info.headerRecognised = 1;
    ReadFileType(length);
  } else {
    reader_.Seek(0, 0);
    const uint32_t soc = length >= 2 ? reader_.ReadUInt16() : 0;
    // An SOC marker without SIZ right behind it is still accepted, with a warning. No codestream
    // entry is added in this case, and headerRecognised stays 0.
    if (soc != 0xFF4Fu) throw JP2Exception("File is neither valid JP2 file nor valid JPEG 2000 codestream");
    if (trace_.IsOpen()) trace_.Line("Warning: JP2 file header is not found");
    info.headerRecognised = 0;
    reader_.Seek(0, 0);
  }
  // The probing above may have run past the end, and that must not be taken for an error by
  // whoever reads the codestream next.
  reader_.ClearOverrun();
  return std::move(failed_);
}

// Hops over tagged fields until the codestream marker turns up, starting behind the leading tag.
// Each step is the size of the whole field measured from its tag: a brat at offset 4 leads to
// offset 16.
void FileFormatJP2_Reader::ScanElementaryStream() {
  JP2FileInfo& info = *info_;
  const int64_t length = reader_.Length();
  int64_t p = reader_.Position();
  while (length - p >= 4) {
    reader_.Seek(p, 0);
    const uint32_t tag = reader_.ReadUInt32();
    if (tag == FourCC("bcol")) {
      p += 6;
    } else if (tag == FourCC("brat")) {
      p += 12;
    } else if (tag == FourCC("dmon") || tag == FourCC("fiel")) {
      p += 4;
    } else if (tag == FourCC("frat") || tag == FourCC("tcod")) {
      p += 8;
    } else if (tag == kSocSiz) {
      // No length is stored for the codestream, so it is taken to reach the end of the stream.
      info.codestreams.push_back({p, length - p});
      reader_.Seek(p, 0);
      return;
    } else {
      if (trace_.IsOpen())
        trace_.Line("Unknown box-type: " + ToHexString(static_cast<int32_t>(tag), 4) +
                    ". This may be a sign of invalid length of the previous box");
      // The size of an unknown field is not known, so the scan creeps forward two bytes at a time
      // until it meets a tag it recognises.
      p += 2;
    }
  }
  // No codestream was found: the list stays empty and the reader goes back to the start.
  reader_.Seek(0, 0);
}

void FileFormatJP2_Reader::ReadFileType(int64_t streamLength) {
  JP2FileInfo& info = *info_;
  Box box;
  if (!ReadBoxHeader(reader_, 12, streamLength, box)) throw JP2Exception("File Type box is missing or invalid");
  if (box.lboxZero) throw JP2Exception("Zero length of the box. It is not allowed for the File Type box");
  if (box.type != FourCC("ftyp") || box.invalid) throw JP2Exception("File Type box is missing or invalid");
  if (box.header == 16 && box.declared >= 1044) throw JP2Exception("The file type box is too long.");
  {
    Contents c(reader_, box);
    BinaryReader& r = c.Reader();
    const uint32_t brand = r.ReadUInt32();
    if (brand == FourCC("jp2 "))
      info.isJpx = 0;
    else if (brand == FourCC("jpx "))
      info.isJpx = 1;
    else
      throw JP2Exception("File Type box is missing or invalid");
    info.minorVersion = r.ReadUInt32();
    bool compatible = false;
    // Brand and minor version take 8 bytes, and the rest is a list of 4-byte brands. An incomplete
    // last entry is ignored: 21 bytes of contents give 13 / 4 = 3 entries.
    const int64_t entries = c.Size() > 8 ? (c.Size() - 8) / 4 : 0;
    for (int64_t i = 0; i < entries; ++i)
      if (r.ReadUInt32() == FourCC("jp2 ")) compatible = true;
    // A "jpx " file must list "jp2 " as compatible as well. The overrun test catches contents too
    // short for the two fixed fields.
    if (!compatible || r.Overrun()) throw JP2Exception("File Type box is missing or invalid");
  }
  ReadTopLevelBoxes(12 + box.length, streamLength);
}

// Walks the boxes after the File Type box. There may be one header box, and it must come before
// the codestream. Most other known boxes set a flag and hand their contents to a parser of their
// own.
void FileFormatJP2_Reader::ReadTopLevelBoxes(int64_t start, int64_t streamLength) {
  JP2FileInfo& info = *info_;
  bool headerSeen = false;
  int64_t s = start;
  Box box;
  while (ReadBoxHeader(reader_, s, streamLength, box)) {
    if (box.invalid) {
      // A length below its own header gives no way to the next box.
      if (info.codestreams.empty()) throw JP2Exception("Invalid box length: shorter than the box header");
      // With a codestream already located, the damage costs only the boxes that follow.
      break;
    }
    // Fewer than 4 bytes after a box cannot start another, so they are added to this one: if a box
    // ends 2 bytes before the end of the stream, its length grows by 2. A clamped box also counts
    // as last, since nothing remains behind it.
    const bool last = box.lboxZero || streamLength - (s + box.length) < 4;
    if (last) box.length = streamLength - s;
    const uint32_t type = box.type;
    if (type == FourCC("jp2h")) {
      if (headerSeen) throw JP2Exception("Multiple JP2 Header boxes found");
      headerSeen = true;
      ReadHeaderBox(box);
    } else if (type == FourCC("jp2c")) {
      if (!headerSeen) throw JP2Exception("JP2 Header box is not found before Contiguous Codestream box");
      // Only the first codestream box is recorded; later ones are passed over.
      if (info.codestreams.empty()) info.codestreams.push_back({s + box.header, box.ContentsSize()});
    } else if (type == FourCC("asoc")) {
      info.hasAssociation = 1;
      Contents c(reader_, box);
      ReadAssociation(box, c.Reader(), 0);
    } else if (type == FourCC("jp2i")) {
      info.hasIntellectualPropertyBox = 1;
    } else if (type == FourCC("rreq")) {
      info.hasReaderRequirements = 1;
      Contents c(reader_, box);
      ReadReaderRequirements(c.Reader());
    } else if (type == FourCC("uinf")) {
      info.hasUuidInfo = 1;
      Contents c(reader_, box);
      ReadUuidInfo(box, c.Reader());
    } else if (type == FourCC("uuid")) {
      info.hasUuid = 1;
      Contents c(reader_, box);
      ReadUuid(c.Reader(), c.Size());
    } else if (type == FourCC("xml ")) {
      info.hasXml = 1;
      // The XML text is not stored, so it is read only when there is a trace to write it to.
      if (trace_.IsOpen()) {
        Contents c(reader_, box);
        trace_.Line("XML box: " + ContentsText(c.Reader(), c.Size()));
      }
    } else {
      if (parameters_.traceWarnings && trace_.IsOpen())
        trace_.Line("Unknown box-type: " + ToHexString(static_cast<int32_t>(type), 4) + "(" + TypeChars(type) +
                    "). This may be a sign of invalid length of the previous box");
      // An unknown box at the very end, after a codestream, is taken as a sign that the
      // codestream's stated length was too short. The codestream is extended to the end of the
      // stream so that its data is not lost.
      if (last && !info.codestreams.empty())
        info.codestreams[0].length = streamLength - info.codestreams[0].offset;
    }
    if (last) break;
    s += box.length;
  }
  if (info.codestreams.empty()) throw JP2Exception("Contiguous Codestream box is missing");
  reader_.Seek(info.codestreams[0].offset, 0);
}

// Calls `visit` for each box inside a superbox, with positions counted from the start of r. The
// visitor may leave bytes unread, because the next position comes from the box length and not from
// the reader. Broken lengths end the walk with a warning instead of an error, but exceptions from
// the visitor pass through.
void FileFormatJP2_Reader::WalkSubBoxes(BinaryReader& r, int64_t size, const char* warning,
                                        const std::function<void(const Box&, Contents&)>& visit) {
  int64_t pos = 0;
  Box sub;
  while (pos < size) {
    if (!ReadBoxHeader(r, pos, size, sub) || sub.invalid) {
      if (trace_.IsOpen()) trace_.Line(warning);
      return;
    }
    Contents contents(r, sub);
    visit(sub, contents);
    if (sub.clamped) {
      // It claimed more than the superbox holds: what it held is read, the walk ends here.
      if (trace_.IsOpen()) trace_.Line(warning);
      return;
    }
    // A valid box is at least as long as its header, so the walk always moves forward.
    pos += sub.length;
  }
}

// Reads the children of the header box. The bpcc and cmap parsers check against componentCount,
// which comes from ihdr, so they depend on ihdr having been read before them.
void FileFormatJP2_Reader::ReadHeaderBox(const Box& box) {
  JP2FileInfo& info = *info_;
  Contents c(reader_, box);
  BinaryReader& r = c.Reader();
  if (box.lboxZero && c.Size() == 0)
    throw JP2Exception("Zero length of the box. It is not allowed for the File Type box");
  WalkSubBoxes(r, c.Size(), "Warning: Invalid length of a box inside of JP2 header superbox",
               [&](const Box& sub, Contents& sc) {
    BinaryReader& sr = sc.Reader();
    const uint32_t type = sub.type;
    if (type == FourCC("ihdr")) {
      ReadImageHeader(sub, sr);
    } else if (type == FourCC("bpcc")) {
      ReadBitsPerComponent(sr, sc.Size());
    } else if (type == FourCC("colr")) {
      // The first colour specification that is accepted counts, and later ones are not even
      // parsed.
      if (!info.hasColourSpec) ReadColourSpec(sr);
    } else if (type == FourCC("pclr")) {
      ReadPalette(sr, sc.Size());
    } else if (type == FourCC("cmap")) {
      ReadComponentMapping(sr, sc.Size());
    } else if (type == FourCC("cdef")) {
      ReadChannelDefinition(sr, sc.Size());
    } else if (type == FourCC("res ")) {
      info.hasResolution = 1;
      ReadResolution(sub, sr);
    } else if (trace_.IsOpen()) {
      trace_.Line("Unknown box-type inside header box: " + ToHexString(static_cast<int32_t>(type), 4) +
                  ". This may be a sign of invalid length of the previous box");
    }
  });
  // Tested after the walk, because the mapping box may come after the palette.
  if (info.hasPalette && !info.hasComponentMapping)
    throw JP2Exception("Component Mapping box is missing, while Palette box is present");
}

void FileFormatJP2_Reader::ReadImageHeader(const Box& box, BinaryReader& r) {
  JP2FileInfo& info = *info_;
  // The size is fixed: 8 bytes of header plus 4 + 4 + 2 + 1 + 1 + 1 + 1 = 14 bytes of fields.
  if (box.declared != 22 || box.clamped) throw JP2Exception("Invalid length of image header box.");
  info.height = r.ReadUInt32();
  info.width = r.ReadUInt32();
  info.componentCount = r.ReadUInt16();
  info.bitsPerComponent = r.ReadByte();
  // 255 means that the depths differ and are listed in the bpcc box. Otherwise the top bit marks
  // signed samples and the low bits hold the depth minus one, so 7 stands for 8 bits and the limit
  // of 37 for 38 bits.
  if (info.bitsPerComponent != 255) {
    if (info.bitsPerComponent & 0x80) throw JP2Exception("Signed components are not supported yet.");
    if (info.bitsPerComponent > 37) throw JP2Exception("The number of bits per component is too large.");
  }
  info.compressionType = r.ReadByte();
  if (info.compressionType != 7) throw JP2Exception("Invalid compression type in image header box.");
  const uint8_t unkc = r.ReadByte();
  if (unkc > 1) throw JP2Exception("Invalid 'unknown color space' field value in image header box.");
  info.unknownColourspace = unkc == 1;
  const uint8_t ipr = r.ReadByte();
  if (ipr > 1) throw JP2Exception("Invalid 'intellectual property included' field value in image header box.");
  info.intellectualProperty = ipr == 1;
}

void FileFormatJP2_Reader::ReadBitsPerComponent(BinaryReader& r, int64_t size) {
  JP2FileInfo& info = *info_;
  if (info.componentCount < 2 || info.componentCount > 32) throw JP2Exception("Invalid number of components");
  // Reads past the end would quietly give zeros, so the size is checked before the entries are
  // read.
  if (size < static_cast<int64_t>(info.componentCount))
    throw JP2Exception("Invalid length of bits per component box.");
  std::vector<uint8_t> bits(info.componentCount);
  for (uint8_t& b : bits) {
    b = r.ReadByte();
    if (!(b & 0x80) && b > 37) throw JP2Exception("The number of bits per component is too large.");
  }
  // The list is stored only once every entry has passed, so an exception leaves no half-filled
  // vector in the info. The palette, mapping and channel parsers follow the same pattern.
  info.componentBits = std::move(bits);
}

void FileFormatJP2_Reader::ReadColourSpec(BinaryReader& r) {
  JP2FileInfo& info = *info_;
  const uint8_t method = r.ReadByte();
  if (method != 1 && method != 2) throw JP2Exception("The specified color space method is not supported");
  r.ReadByte();  // PREC
  r.ReadByte();  // APPROX
  // Tested before hasColourSpec is set, because that flag makes the header walk skip later colour
  // boxes.
  if (r.Overrun()) throw JP2Exception("Invalid length of colour specification box.");
  info.hasColourSpec = 1;
  info.colourMethod = method;
  if (method == 1) {
    const uint32_t cs = r.ReadUInt32();
    if (r.Overrun()) throw JP2Exception("Invalid length of colour specification box.");
    // The accepted values are sRGB (16), greyscale (17) and sYCC (18). Method 2 carries an ICC
    // profile instead; it is accepted, but the profile is not read and enumeratedColourspace is
    // not set.
    if (cs != 16 && cs != 17 && cs != 18) throw JP2Exception("The specified enumerated color space is not supported");
    info.enumeratedColourspace = static_cast<int32_t>(cs);
  } else if (trace_.IsOpen()) {
    trace_.Line("Warning: The ICC profiles are not supported");
  }
}

void FileFormatJP2_Reader::ReadPalette(BinaryReader& r, int64_t size) {
  JP2FileInfo& info = *info_;
  info.hasPalette = 1;
  const uint32_t entries = r.ReadUInt16();
  if (entries < 1 || entries > 1024) throw JP2Exception("Invalid number of entries in LUT");
  const uint32_t columns = r.ReadByte();
  if (columns == 0) throw JP2Exception("Invalid number of color components in LUT: 0");
  std::vector<uint8_t> depths(columns);
  int64_t rowBytes = 0;
  for (uint8_t& b : depths) {
    b = r.ReadByte();
    // The low seven bits hold the depth minus one and the top bit is the sign, which is masked off
    // here. Each value takes whole bytes, so a 12-bit column takes 2.
    const int depth = (b & 0x7F) + 1;
    if (depth > 32) throw JP2Exception("LUT component bit depth exceeds 32");
    rowBytes += (depth + 7) / 8;
  }
  // Three fixed bytes, one depth byte per column, then the rows. With 256 entries of three 8-bit
  // columns that is 3 + 3 + 768 = 774 bytes, which must fit before the table is allocated.
  if (r.Overrun() || 3 + columns + rowBytes * entries > size) throw JP2Exception("Invalid length of palette box.");
  std::vector<int32_t> values(static_cast<size_t>(entries) * columns);
  for (uint32_t j = 0; j < entries; ++j)
    for (uint32_t k = 0; k < columns; ++k)
      values[j * columns + k] = static_cast<int32_t>(r.ReadBigEndian(((depths[k] & 0x7F) + 1 + 7) / 8));
  info.paletteEntries = entries;
  info.paletteColumns = columns;
  info.paletteColumnDepths = std::move(depths);
  info.paletteValues = std::move(values);
}

void FileFormatJP2_Reader::ReadComponentMapping(BinaryReader& r, int64_t size) {
  JP2FileInfo& info = *info_;
  info.hasComponentMapping = 1;
  // The box stores no count, so it follows from the size: each record is a 2-byte component, a
  // 1-byte type and a 1-byte column. Leftover bytes are ignored.
  const uint32_t count = static_cast<uint32_t>(size / 4);
  std::vector<uint32_t> component(count), type(count), column(count);
  for (uint32_t i = 0; i < count; ++i) {
    component[i] = r.ReadUInt16();
    if (component[i] >= info.componentCount) throw JP2Exception("Component Mapping box: Invalid component index");
    type[i] = r.ReadByte();
    if (type[i] > 1) throw JP2Exception("Component Mapping box: Invalid type of mapping");
    column[i] = r.ReadByte();
  }
  info.mappingCount = count;
  info.mappingComponent = std::move(component);
  info.mappingType = std::move(type);
  info.mappingColumn = std::move(column);
}

void FileFormatJP2_Reader::ReadChannelDefinition(BinaryReader& r, int64_t size) {
  JP2FileInfo& info = *info_;
  info.hasChannelDefinition = 1;
  const uint32_t count = r.ReadUInt16();
  // A 2-byte count and three 2-byte fields per channel: 3 channels need 20 bytes. The test comes
  // before the vectors are sized from the count.
  if (r.Overrun() || 2 + 6 * static_cast<int64_t>(count) > size)
    throw JP2Exception("Invalid length of channel definition box.");
  std::vector<uint32_t> index(count), type(count), association(count);
  for (uint32_t i = 0; i < count; ++i) {
    index[i] = r.ReadUInt16();
    type[i] = r.ReadUInt16();
    association[i] = r.ReadUInt16();
  }
  info.channelCount = count;
  info.channelIndex = std::move(index);
  info.channelType = std::move(type);
  info.channelAssociation = std::move(association);
}

void FileFormatJP2_Reader::ReadResolution(const Box& box, BinaryReader& r) {
  JP2FileInfo& info = *info_;
  const int64_t end = box.ContentsSize();
  if (box.lboxZero && end == 0)
    throw JP2Exception("Zero length of the box. It is not allowed for the Resolution box");
  WalkSubBoxes(r, end, "Warning: Invalid length of a box inside of JP2 resolution superbox",
               [&](const Box& sub, Contents& sc) {
    // resc holds the capture resolution and resd the display resolution. Both have the same layout
    // and differ only in the fields they fill.
    const bool capture = sub.type == FourCC("resc");
    if (!capture && sub.type != FourCC("resd"))
      throw JP2Exception("Invalid box type inside of JP2 resolution superbox.");
    BinaryReader& sr = sc.Reader();
    const uint32_t vn = sr.ReadUInt16(), vd = sr.ReadUInt16(), hn = sr.ReadUInt16(), hd = sr.ReadUInt16();
    // The exponents are signed bytes, so the cast turns 0xFE into -2 instead of 254.
    const int32_t ve = static_cast<int8_t>(sr.ReadByte()), he = static_cast<int8_t>(sr.ReadByte());
    if (sr.Overrun()) throw JP2Exception("Invalid length of resolution box.");
    if (capture) {
      info.VRcN = vn, info.VRcD = vd, info.HRcN = hn, info.HRcD = hd, info.VRcE = ve, info.HRcE = he;
    } else {
      info.VRdN = vn, info.VRdD = vd, info.HRdN = hn, info.HRdD = hd, info.VRdE = ve, info.HRdE = he;
    }
  });
}

void FileFormatJP2_Reader::ReadReaderRequirements(BinaryReader& r) {
  JP2FileInfo& info = *info_;
  const uint32_t ml = r.ReadByte();
  info.maskLength = ml;
  // These are the mask sizes allowed; the largest, 8 bytes, still fits the 64-bit values the masks
  // are read into.
  if (ml != 1 && ml != 2 && ml != 4 && ml != 8)
    throw JP2Exception("Invalid mask length in Reader Requirement box (rreq).");
  const char* tooShort = "Invalid length of reader requirements box.";
  info.fullyUnderstandMask = r.ReadBigEndian(static_cast<int>(ml));
  info.displayMask = r.ReadBigEndian(static_cast<int>(ml));
  const uint32_t nsf = r.ReadUInt16();
  // The count is weighed against the bytes left before the loop starts: 5 features with 2-byte
  // masks need 5 * 4 = 20. The vendor list below is tested the same way, with 16-byte identifiers.
  if (r.Overrun() || static_cast<int64_t>(nsf) * (2 + ml) > r.Remaining()) throw JP2Exception(tooShort);
  for (uint32_t i = 0; i < nsf; ++i) {
    info.standardFeatures.push_back(r.ReadUInt16());
    info.standardFeatureMasks.push_back(r.ReadBigEndian(static_cast<int>(ml)));
  }
  const uint32_t nvf = r.ReadUInt16();
  if (r.Overrun() || static_cast<int64_t>(nvf) * (16 + ml) > r.Remaining()) throw JP2Exception(tooShort);
  for (uint32_t i = 0; i < nvf; ++i) {
    JP2Uuid id{};
    r.ReadBytes(id.data(), 16);
    info.vendorFeatures.push_back(id);
    info.vendorFeatureMasks.push_back(r.ReadBigEndian(static_cast<int>(ml)));
  }
}

// Reads one association box and returns its index in info.associations. Children are appended
// while their parent is still being read, so a parent always comes after its children in the list.
int32_t FileFormatJP2_Reader::ReadAssociation(const Box& box, BinaryReader& r, int depth) {
  JP2FileInfo& info = *info_;
  if (depth >= kMaxAsocDepth) throw JP2Exception("Association boxes are nested too deeply.");
  const int64_t end = box.ContentsSize();
  if (box.lboxZero && end == 0)
    throw JP2Exception("Zero length of the box. It is not allowed for the association box");
  // The record is built locally because the recursive calls append to info.associations, which may
  // move its elements; a reference into the vector would not survive that.
  JP2AsocBox record;
  WalkSubBoxes(r, end, "Warning: Invalid length of a box inside of JP2 association superbox",
               [&](const Box& sub, Contents& sc) {
    BinaryReader& sr = sc.Reader();
    if (sub.type == FourCC("asoc")) {
      const int32_t child = ReadAssociation(sub, sr, depth + 1);
      // Marks the entry as nested, so that top-level associations can be told apart in the flat
      // list.
      info.associations[static_cast<size_t>(child)].isChild = 1;
      record.children.push_back(child);
    } else if (sub.type == FourCC("lbl ")) {
      record.labels.push_back(ContentsText(sr, sc.Size()));
    } else if (sub.type == FourCC("xml ")) {
      record.xml.push_back(ContentsText(sr, sc.Size()));
    } else if (sub.type == FourCC("nlst")) {
      throw JP2Exception("Number List box is not supported yet.");
    } else {
      throw JP2Exception("Invalid box type inside of JP2 association superbox.");
    }
  });
  info.associations.push_back(std::move(record));
  return static_cast<int32_t>(info.associations.size() - 1);
}

void FileFormatJP2_Reader::ReadUuid(BinaryReader& r, int64_t size) {
  JP2UuidBox box;
  r.ReadBytes(box.uuid.data(), 16);
  // The first 16 bytes are the identifier and whatever follows is its data; a box with nothing
  // more keeps an empty data vector.
  if (size > 16) {
    box.data.resize(static_cast<size_t>(size - 16));
    r.GetStream()->Read(box.data.data(), int64_t{0}, size - 16);
  }
  info_->uuids.push_back(std::move(box));
}

void FileFormatJP2_Reader::ReadUuidInfo(const Box& box, BinaryReader& r) {
  JP2FileInfo& info = *info_;
  const int64_t end = box.ContentsSize();
  if (box.lboxZero && end == 0)
    throw JP2Exception("Zero length of the box. It is not allowed for the UUID Info box");
  WalkSubBoxes(r, end, "Warning: Invalid length of a box inside of JP2 association superbox",
               [&](const Box& sub, Contents& sc) {
    BinaryReader& sr = sc.Reader();
    if (sub.type == FourCC("ulst")) {
      const uint32_t count = sr.ReadUInt16();
      // A 2-byte count and 16 bytes per identifier: 3 identifiers need 50 bytes.
      if (sr.Overrun() || 2 + 16 * static_cast<int64_t>(count) > sc.Size())
        throw JP2Exception("Invalid length of UUID list box.");
      for (uint32_t i = 0; i < count; ++i) {
        JP2Uuid id{};
        sr.ReadBytes(id.data(), 16);
        info.uuidList.push_back(id);
      }
    } else if (sub.type == FourCC("url ")) {
      info.urlVersion = sr.ReadByte();
      info.urlFlags = sr.ReadUInt24();
      // One version byte and three flag bytes come first, so the address text is what remains
      // after 4 bytes.
      if (sc.Size() > 4) info.url = ContentsText(sr, sc.Size() - 4);
    } else {
      throw JP2Exception("Invalid box type inside of JP2 UUID Info superbox.");
    }
  });
}
