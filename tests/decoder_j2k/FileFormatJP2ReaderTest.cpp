/*
 * Builds JP2 files in memory box by box, runs them through the reader chain and checks the parsed
 * fields, the refusal text, the warnings and the position the reader is left at. Jp2With wraps the
 * shared codestream in a small file, with room for extra boxes inside the header, before the
 * codestream and after it. A Chain holds the bytes, the reader and the result, so RunChain has to
 * come before any look at parsed. Malformed and borderline files are gathered in the table of
 * BoxCases, which one test walks, comparing the error text exactly.
 */
#include <gtest/gtest.h>

#include "ReaderTestUtil.h"
#include "decoder_j2k/ReaderTrace.h"

namespace {

using namespace readertest;

// Built once and only read afterwards. Expected offsets and lengths are computed from its size, so
// the tests do not depend on its exact contents.
const Bytes kStream = Codestream();

// The header describes 64 x 64 samples in one component. The 7 is the depth less one, as JP2
// stores it, so the samples have 8 bits. Tests that need another component count have to build
// their header themselves.
Bytes Jp2With(const Bytes& extraHeader = {}, const Bytes& before = {}, const Bytes& after = {}) {
  return Jp2(kStream, 64, 64, 1, 7, extraHeader, before, after);
}

TEST(FileFormatJP2Reader, BareCodestream) {
  Chain c(kStream);
  RunChain(c, 1);
  ASSERT_EQ(c.parsed.error, "");
  // The result is dereferenced only after the error has been asserted empty, here and in the other
  // tests that look at fields.
  const JP2FileInfo& info = *c.parsed.jp2;
  EXPECT_EQ(info.isRawCodestream, 1);
  EXPECT_EQ(info.headerRecognised, 1);
  ASSERT_EQ(info.codestreams.size(), 1u);
  EXPECT_EQ(info.codestreams[0].offset, 0);
  EXPECT_EQ(info.codestreams[0].length, static_cast<int64_t>(kStream.size()));
  // The reader must be back at the SOC marker, where reading the codestream begins.
  EXPECT_EQ(c.reader.Position(), 0);
}

TEST(FileFormatJP2Reader, SocWithoutSizWarns) {
  ReaderTraceCapture capture;
  // FF4F is SOC, but FF52 follows where SIZ, FF51, must come. That is no error at this stage: the
  // reader warns, lists no codestream and returns to the start.
  Chain c(Bytes{0xFF, 0x4F, 0xFF, 0x52, 0, 0});
  RunChain(c, 1);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.jp2->headerRecognised, 0);
  EXPECT_TRUE(c.parsed.jp2->codestreams.empty());
  EXPECT_EQ(c.reader.Position(), 0);
  EXPECT_TRUE(capture.Contains("Warning: JP2 file header is not found"));
}

TEST(FileFormatJP2Reader, Jp2FileFields) {
  // Numerator and denominator of the vertical resolution, 1 / 2, then of the horizontal one, 3 /
  // 4, followed by the two exponents. These are signed bytes, so 0xFE must be read as -2.
  const Bytes res = Box("res ", Writer().raw(Box("resc", Writer().u16(1).u16(2).u16(3).u16(4).u8(0xFE).u8(5).b)).b);
  // One entry: channel 0, type 0 for colour, associated with colour 1.
  const Bytes cdef = Box("cdef", Writer().u16(1).u16(0).u16(0).u16(1).b);
  const Bytes asocInner = Box("asoc", Writer().raw(Box("lbl ", Writer().str("inner").b)).b);
  // The inner association sits inside the outer one and is completed first. It therefore gets
  // index 0, and the outer record, at index 1, lists 0 as its child.
  const Bytes asoc = Box("asoc", Writer().raw(Box("lbl ", Writer().str("gml.root-instance").b))
                                      .raw(Box("xml ", Writer().str("<a/>").b)).raw(asocInner).b);
  // Exactly the 16 bytes of the identifier, so the data must come out empty. The next box carries
  // four more bytes, which become its data.
  const Bytes uuid = Box("uuid", Bytes(16, 0xAB));
  const Bytes uuidData = Box("uuid", Writer().raw(Bytes(16, 1)).str("data").b);
  // The list holds a count of 1 and one 16-byte identifier. In the URL box one version byte comes
  // before three flag bytes, so 2, 0, 0, 1 reads as version 2 and flags 1.
  const Bytes uinf = Box("uinf", Writer().raw(Box("ulst", Writer().u16(1).raw(Bytes(16, 7)).b))
                                      .raw(Box("url ", Writer().u8(2).u8(0).u8(0).u8(1).str("http://x").b)).b);
  // The leading 2 makes each mask two bytes wide: 0xFFFF and 0x00FF, then one standard feature, 5,
  // with mask 0x8000, and no vendor features. Reading a mask with another width would shift all
  // that follows.
  const Bytes rreq = Box("rreq", Writer().u8(2).u16(0xFFFF).u16(0x00FF).u16(1).u16(5).u16(0x8000).u16(0).b);
  Chain c(Jp2With(Writer().raw(res).raw(cdef).b, Writer().raw(asoc).raw(rreq).b, Writer().raw(uuid).raw(uuidData).raw(uinf).b));
  RunChain(c, 1);
  ASSERT_EQ(c.parsed.error, "");
  const JP2FileInfo& info = *c.parsed.jp2;
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.componentCount, 1u);
  // 17 is the enumerated value for greyscale.
  EXPECT_EQ(info.enumeratedColourspace, 17);
  EXPECT_EQ(info.hasResolution, 1);
  EXPECT_EQ(info.VRcN, 1u);
  EXPECT_EQ(info.HRcD, 4u);
  EXPECT_EQ(info.VRcE, -2);
  EXPECT_EQ(info.channelCount, 1u);
  EXPECT_EQ(info.channelAssociation[0], 1u);
  ASSERT_EQ(info.associations.size(), 2u);  // nested record first
  EXPECT_EQ(info.associations[0].labels, std::vector<std::string>{"inner"});
  EXPECT_EQ(info.associations[0].isChild, 1);
  EXPECT_EQ(info.associations[1].labels[0], "gml.root-instance");
  EXPECT_EQ(info.associations[1].xml[0], "<a/>");
  EXPECT_EQ(info.associations[1].children, std::vector<int32_t>{0});
  EXPECT_EQ(info.maskLength, 2u);
  EXPECT_EQ(info.fullyUnderstandMask, 0xFFFFu);
  EXPECT_EQ(info.standardFeatures, std::vector<uint16_t>{5});
  EXPECT_EQ(info.standardFeatureMasks, std::vector<uint64_t>{0x8000});
  ASSERT_EQ(info.uuids.size(), 2u);
  EXPECT_TRUE(info.uuids[0].data.empty());
  EXPECT_EQ(std::string(info.uuids[1].data.begin(), info.uuids[1].data.end()), "data");
  EXPECT_EQ(info.uuidList.size(), 1u);
  EXPECT_EQ(info.urlVersion, 2);
  EXPECT_EQ(info.urlFlags, 1u);
  EXPECT_EQ(info.url, "http://x");
  // Trailing boxes after the codestream: positioned at the codestream's first byte.
  EXPECT_EQ(c.reader.Position(), info.codestreams[0].offset);
  EXPECT_EQ(info.codestreams[0].length, static_cast<int64_t>(kStream.size()));
}

TEST(FileFormatJP2Reader, UnknownLastBoxExtendsCodestream) {
  // The unknown box takes 8 + 20 = 28 bytes. The codestream must reach the end of the file, taking
  // these in, instead of stopping where its own box ends.
  Chain c(Jp2With({}, {}, Box("zzzz", Bytes(20, 0))));
  RunChain(c, 1);
  ASSERT_EQ(c.parsed.error, "");
  const CodestreamLocation& cs = c.parsed.jp2->codestreams[0];
  EXPECT_EQ(cs.offset + cs.length, static_cast<int64_t>(c.bytes.size()));
  EXPECT_EQ(c.reader.Position(), cs.offset);
}

TEST(FileFormatJP2Reader, LastBoxWithLengthZeroReachesTheEnd) {
  Bytes file = Jp2With();
  // Rewrite the jp2c LBox (the last box) to 0.
  const size_t at = file.size() - kStream.size() - 8;
  file[at] = file[at + 1] = file[at + 2] = file[at + 3] = 0;
  Chain c(file);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  // A length of 0 means that the box runs to the end of the file, which must give the same
  // codestream length as the explicit value did.
  EXPECT_EQ(c.parsed.jp2->codestreams[0].length, static_cast<int64_t>(kStream.size()));
}

TEST(FileFormatJP2Reader, PaletteDepths) {
  // Two entries of two columns. Depth byte 0x08 means 9 bits, so that column takes two bytes for
  // each value; 0x87 means 8 bits with the sign flag set and takes one byte. The widths alternate
  // within an entry: 0x1FF in two bytes, 0x80 in one, then 3 in two and 4 in one.
  const Bytes pclr = Box("pclr", Writer().u16(2).u8(2).u8(0x08).u8(0x87).u16(0x1FF).u8(0x80).u16(3).u8(4).b);
  // Each mapping takes four bytes: component, type and palette column. Both send component 0
  // through the palette, to columns 0 and 1.
  const Bytes cmap = Box("cmap", Writer().u16(0).u8(1).u8(0).u16(0).u8(1).u8(1).b);
  Chain c(Jp2With(Writer().raw(pclr).raw(cmap).b));
  RunChain(c, 1);
  ASSERT_EQ(c.parsed.error, "");
  const JP2FileInfo& info = *c.parsed.jp2;
  // Values are kept entry by entry, not column by column, and 0x80 stays 128 although its column
  // is flagged as signed.
  EXPECT_EQ(info.paletteValues, (std::vector<int32_t>{0x1FF, 0x80, 3, 4}));
  EXPECT_EQ(info.mappingCount, 2u);
  EXPECT_EQ(info.mappingColumn[1], 1u);
}

TEST(FileFormatJP2Reader, RepeatedHeaderBoxesReplaceTheirValues) {
  // Two bpcc, pclr, cmap and cdef boxes: the later values stand, nothing leaks (sanitizer build).
  const Bytes pclr1 = Box("pclr", Writer().u16(1).u8(1).u8(7).u8(9).b);
  const Bytes pclr2 = Box("pclr", Writer().u16(1).u8(1).u8(7).u8(10).b);
  const Bytes cmap = Box("cmap", Writer().u16(0).u8(1).u8(0).b);
  const Bytes cdef = Box("cdef", Writer().u16(1).u16(0).u16(0).u16(1).b);
  // Put together by hand because the bits per component box needs one byte for each component, and
  // Jp2With declares only one. The second such box changes the last depth byte from 7 to 8.
  const Bytes header = Writer().raw(Ihdr(64, 64, 2, 7)).raw(Box("bpcc", {7, 7})).raw(Box("bpcc", {7, 8}))
                           .raw(pclr1).raw(pclr2).raw(cmap).raw(cmap).raw(cdef).raw(cdef).b;
  const Bytes file = Writer().raw(Signature()).raw(Ftyp()).raw(Box("jp2h", header)).raw(Box("jp2c", kStream)).b;
  Chain c(file);
  RunChain(c, 1);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.jp2->componentBits, (std::vector<uint8_t>{7, 8}));
  EXPECT_EQ(c.parsed.jp2->paletteValues, std::vector<int32_t>{10});
}

TEST(FileFormatJP2Reader, ElementaryStream) {
  // Known tags are skipped, unknown data is walked two bytes at a time.
  Bytes es = Writer().str("elsm").str("bcol").u16(0).str("frat").u32(0).u8(1).u8(2).raw(kStream).b;
  Chain c(es);
  RunChain(c, 2);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.jp2->isElementaryStream, 1);
  ASSERT_EQ(c.parsed.jp2->codestreams.size(), 1u);
  EXPECT_EQ(c.parsed.jp2->codestreams[0].offset, 20);
  // Seven and eight bytes follow the tag, so the walk in steps of two once ends with a single byte
  // left over and once exactly at the end. Neither holds a codestream, and that alone is no error.
  for (const Bytes& none : {Writer().str("elsm").str("abcdefg").b, Writer().str("elsm").str("abcdefgh").b}) {
    Chain d(none);
    RunChain(d, 1);
    EXPECT_EQ(d.parsed.error, "");
    EXPECT_TRUE(d.parsed.jp2->codestreams.empty());
  }
}

// Refusals and recoveries of the box reader: each ends in a defined result.
struct BoxCase {
  const char* name;
  Bytes file;
  const char* error;  // "" when the file must be read
};

// Each case departs from a readable file in one place, so the expected text points to the check
// that must catch it. The text is compared in full, so rewording a message in the reader means
// changing it here too.
std::vector<BoxCase> BoxCases() {
  const Bytes jp2h = Box("jp2h", Writer().raw(Ihdr(64, 64, 1, 7)).raw(ColrEnum(17)).b);
  const Bytes start = Writer().raw(Signature()).raw(Ftyp()).b;
  // Puts the signature and file type boxes in front, so that a case lists only what comes after
  // them.
  auto file = [&](const Bytes& boxes) { return Writer().raw(start).raw(boxes).b; };
  // For cases about the contents of the header superbox: wraps them and adds a codestream, so that
  // its absence cannot be the error reported.
  auto header = [&](const Bytes& contents) { return file(Writer().raw(Box("jp2h", contents)).raw(Box("jp2c", kStream)).b); };
  // The depth byte holds the depth less one, with the top bit for signed samples. So 0x87 is
  // refused as signed, 38 would mean 39 bits and is refused as too large, and 255, the mark for
  // depths that vary by component, is accepted.
  const Bytes ihdr = Ihdr(64, 64, 1, 7);
  // Where a bad length stands decides the result. One shorter than the box header, 8 bytes or 16
  // with the extended length, refuses the file before the codestream, but after it, or inside the
  // header superbox, the file must still be read. Counts are tried against their limits and
  // against the bytes present: 1025 palette entries exceed the limit, while 1024 pass it and 255
  // columns of 32 bits then ask for 1024 * 255 * 4 = 1044480 bytes that the box does not hold.
  std::vector<BoxCase> cases = {
      {"neither", Bytes{1, 2, 3, 4, 5, 6}, "File is neither valid JP2 file nor valid JPEG 2000 codestream"},
      {"empty", Bytes{}, "File is neither valid JP2 file nor valid JPEG 2000 codestream"},
      {"signature only", Signature(), "File Type box is missing or invalid"},
      {"ftyp length 0", Writer().raw(Signature()).u32(0).u32(Type("ftyp")).b,
       "Zero length of the box. It is not allowed for the File Type box"},
      {"ftyp wrong type", Writer().raw(Signature()).raw(Box("ftyq", Bytes(12, 0))).b, "File Type box is missing or invalid"},
      {"ftyp XLBox too long", Writer().raw(Signature()).u32(1).u32(Type("ftyp")).u64(1044).str("jp2 ").u32(0).str("jp2 ").b,
       "The file type box is too long."},
      {"jp2 brand without compatibility", Writer().raw(Signature()).raw(Box("ftyp", Writer().str("jp2 ").u32(0).str("jpx ").b)).b,
       "File Type box is missing or invalid"},
      {"jpx brand with jp2 compatibility",
       Writer().raw(Signature()).raw(Box("ftyp", Writer().str("jpx ").u32(0).str("jp2 ").b)).raw(jp2h).raw(Box("jp2c", kStream)).b, ""},
      {"jp2c before jp2h", file(Writer().raw(Box("jp2c", kStream)).raw(jp2h).b),
       "JP2 Header box is not found before Contiguous Codestream box"},
      {"two jp2h", file(Writer().raw(jp2h).raw(jp2h).raw(Box("jp2c", kStream)).b), "Multiple JP2 Header boxes found"},
      {"no jp2c", file(jp2h), "Contiguous Codestream box is missing"},
      {"LBox 3 before the codestream", file(Writer().raw(jp2h).u32(3).u32(Type("xml ")).raw(Box("jp2c", kStream)).b),
       "Invalid box length: shorter than the box header"},
      {"XLBox 0 before the codestream", file(Writer().raw(jp2h).u32(1).u32(Type("xml ")).u64(0).raw(Box("jp2c", kStream)).b),
       "Invalid box length: shorter than the box header"},
      {"XLBox 15 before the codestream", file(Writer().raw(jp2h).u32(1).u32(Type("xml ")).u64(15).raw(Box("jp2c", kStream)).b),
       "Invalid box length: shorter than the box header"},
      {"LBox 7 after the codestream", file(Writer().raw(jp2h).raw(Box("jp2c", kStream)).u32(7).u32(Type("xml ")).u32(0).b), ""},
      {"huge XLBox after the codestream", file(Writer().raw(jp2h).raw(Box("jp2c", kStream)).u32(1).u32(Type("uuid")).u64(~0ull).raw(Bytes(20, 1)).b), ""},
      {"huge LBox of a header sub-box",
       header(Writer().raw(ihdr).u32(0x7FFFFFFF).u32(Type("colr")).u8(1).u8(0).u8(0).u32(17).b), ""},
      {"LBox 2 of a header sub-box", header(Writer().raw(ihdr).u32(2).u32(Type("colr")).u32(0).b), ""},
      {"jp2h LBox 0 with nothing after it", Writer().raw(start).u32(0).u32(Type("jp2h")).b,
       "Zero length of the box. It is not allowed for the File Type box"},
      {"ihdr of length 21", header(Box("ihdr", Bytes(13, 0))), "Invalid length of image header box."},
      {"signed ihdr", header(Ihdr(64, 64, 1, 0x87)), "Signed components are not supported yet."},
      {"ihdr BPC 38", header(Ihdr(64, 64, 1, 38)), "The number of bits per component is too large."},
      {"ihdr BPC 255", header(Ihdr(64, 64, 1, 255)), ""},
      {"ihdr C 6", header(Box("ihdr", Writer().u32(64).u32(64).u16(1).u8(7).u8(6).u8(0).u8(0).b)),
       "Invalid compression type in image header box."},
      {"ihdr UnkC 2", header(Box("ihdr", Writer().u32(64).u32(64).u16(1).u8(7).u8(7).u8(2).u8(0).b)),
       "Invalid 'unknown color space' field value in image header box."},
      {"ihdr IPR 2", header(Box("ihdr", Writer().u32(64).u32(64).u16(1).u8(7).u8(7).u8(0).u8(2).b)),
       "Invalid 'intellectual property included' field value in image header box."},
      {"bpcc with one component", header(Writer().raw(ihdr).raw(Box("bpcc", {7})).b), "Invalid number of components"},
      {"bpcc too short", header(Writer().raw(Ihdr(64, 64, 3, 7)).raw(Box("bpcc", {7, 7})).b),
       "Invalid length of bits per component box."},
      {"colr method 3", header(Writer().raw(ihdr).raw(Box("colr", {3, 0, 0})).b), "The specified color space method is not supported"},
      {"colr enum 12", header(Writer().raw(ihdr).raw(ColrEnum(12)).b), "The specified enumerated color space is not supported"},
      {"colr truncated", header(Writer().raw(ihdr).raw(Box("colr", {1, 0, 0, 0})).b), "Invalid length of colour specification box."},
      {"palette of 1025 entries", header(Writer().raw(ihdr).raw(Box("pclr", Writer().u16(1025).u8(1).u8(7).b)).b),
       "Invalid number of entries in LUT"},
      {"palette of 0 columns", header(Writer().raw(ihdr).raw(Box("pclr", Writer().u16(1).u8(0).b)).b),
       "Invalid number of color components in LUT: 0"},
      {"palette depth 33", header(Writer().raw(ihdr).raw(Box("pclr", Writer().u16(1).u8(1).u8(32).u32(0).u8(0).b)).b),
       "LUT component bit depth exceeds 32"},
      {"palette values cut off", header(Writer().raw(ihdr).raw(Box("pclr", Writer().u16(1024).u8(255).raw(Bytes(255, 31)).b)).b),
       "Invalid length of palette box."},
      {"palette without mapping", header(Writer().raw(ihdr).raw(Box("pclr", Writer().u16(1).u8(1).u8(7).u8(0).b)).b),
       "Component Mapping box is missing, while Palette box is present"},
      {"cmap component index", header(Writer().raw(ihdr).raw(Box("cmap", Writer().u16(1).u8(0).u8(0).b)).b),
       "Component Mapping box: Invalid component index"},
      {"cmap mapping type", header(Writer().raw(ihdr).raw(Box("cmap", Writer().u16(0).u8(2).u8(0).b)).b),
       "Component Mapping box: Invalid type of mapping"},
      {"cdef count beyond the box", header(Writer().raw(ihdr).raw(Box("cdef", Writer().u16(0xFFFF).b)).b),
       "Invalid length of channel definition box."},
      {"res with foreign box", header(Writer().raw(ihdr).raw(Box("res ", Box("abcd", {}))).b),
       "Invalid box type inside of JP2 resolution superbox."},
      {"rreq mask length 3", file(Writer().raw(jp2h).raw(Box("rreq", {3, 0, 0, 0})).raw(Box("jp2c", kStream)).b),
       "Invalid mask length in Reader Requirement box (rreq)."},
      {"rreq huge feature count", file(Writer().raw(jp2h).raw(Box("rreq", Writer().u8(1).u8(0).u8(0).u16(0xFFFF).b)).raw(Box("jp2c", kStream)).b),
       "Invalid length of reader requirements box."},
      {"nlst in asoc", file(Writer().raw(jp2h).raw(Box("asoc", Box("nlst", {0, 0, 0, 0}))).raw(Box("jp2c", kStream)).b),
       "Number List box is not supported yet."},
      {"foreign box in asoc", file(Writer().raw(jp2h).raw(Box("asoc", Box("abcd", {}))).raw(Box("jp2c", kStream)).b),
       "Invalid box type inside of JP2 association superbox."},
      {"foreign box in uinf", file(Writer().raw(jp2h).raw(Box("uinf", Box("abcd", {}))).raw(Box("jp2c", kStream)).b),
       "Invalid box type inside of JP2 UUID Info superbox."},
      {"ulst count beyond the box", file(Writer().raw(jp2h).raw(Box("uinf", Box("ulst", Writer().u16(4000).b))).raw(Box("jp2c", kStream)).b),
       "Invalid length of UUID list box."},
  };
  // asoc nested deeper than the cap.
  Bytes nested = Box("lbl ", Writer().str("x").b);
  // Every turn wraps the previous result in one more box, so the label ends up 40 associations
  // deep.
  for (int i = 0; i < 40; ++i) nested = Box("asoc", nested);
  cases.push_back({"asoc nested 40 deep", file(Writer().raw(jp2h).raw(nested).raw(Box("jp2c", kStream)).b),
                   "Association boxes are nested too deeply."});
  Bytes shallow = Box("lbl ", Writer().str("x").b);
  // Eight levels must still be read. Together the two cases bracket the nesting cap without fixing
  // its value.
  for (int i = 0; i < 8; ++i) shallow = Box("asoc", shallow);
  cases.push_back({"asoc nested 8 deep", file(Writer().raw(jp2h).raw(shallow).raw(Box("jp2c", kStream)).b), ""});
  return cases;
}

TEST(FileFormatJP2Reader, RefusalsAndRecoveries) {
  ReaderTraceCapture capture;  // also exercises every warning line
  for (const BoxCase& k : BoxCases()) {
    SCOPED_TRACE(k.name);
    // The trace names the case, and the expectation does not stop the loop, so one run shows all
    // cases that fail.
    EXPECT_EQ(ErrorOf(k.file, 1), k.error);
  }
}

TEST(FileFormatJP2Reader, InvalidSubBoxLengthWarnsAndEndsTheWalk) {
  ReaderTraceCapture capture;
  // The length 3 is shorter than a box header, so the reader cannot tell where the next box
  // starts. The intact colour box behind it must then stay unread.
  const Bytes contents = Writer().raw(Ihdr(64, 64, 1, 7)).u32(3).u32(Type("colr")).raw(ColrEnum(16)).b;
  Chain c(Writer().raw(Signature()).raw(Ftyp()).raw(Box("jp2h", contents)).raw(Box("jp2c", kStream)).b);
  RunChain(c);
  EXPECT_EQ(c.parsed.error, "");
  EXPECT_TRUE(capture.Contains("Warning: Invalid length of a box inside of JP2 header superbox"));
  // Still 0 because the walk ended before the valid colour box, while the file as a whole was
  // accepted.
  EXPECT_EQ(c.parsed.jp2->hasColourSpec, 0);
}

TEST(ToHexString, Widths) {
  // The second argument is a least number of digits and does not cut a positive value: eight
  // digits stay eight, and 0x1F is padded to four.
  EXPECT_EQ(ToHexString(0x6A703263, 4), "6A703263");
  EXPECT_EQ(ToHexString(0x1F, 4), "001F");
  EXPECT_EQ(ToHexString(0, 2), "00");
  // As an int32_t this value is negative, and only its low four digits are expected, so a marker
  // can be shown from a word that holds two.
  EXPECT_EQ(ToHexString(static_cast<int32_t>(0xFF4FFF51u), 4), "FF51");
}

}  // namespace
