/*
 * Prints the help screen from top to bottom: title, hardware needs, the three modes, the option
 * list and example command lines. The option texts sit in one table that a loop prints, and the
 * encoder and decoder examples share one function that differs by its settings string. No option
 * is read or checked here, so these texts must be kept in step by hand with the code that parses
 * them.
 */
#include "demo/Help.h"

#include <cstdio>

#include "core/DeviceInit.h"

namespace {

// The ranges stated here are the help's own; the option parses are binding.
constexpr const char* kParameterLines[] = {
    "-a <name> -one of J2K algorithms(rev - reversible / lossless, irrev - irreversible / lossy).",
    "-d <value> - GPU (device) index.",
    "-b <value> - batch size (maximum number of simultaneously processed images).",
    "-i <file> - nput file: BMP/PGM/PPM/TIFF formats for encoder, JP2/J2K formats for decoder.",
    "-o <file> -output file: JP2/J2K formats for encoder, BMP/PGM/PPM/TIFF formats for decoder.",
    "-window <width x height + offsetX + offsetY> - decode selected ROI. It defines ROI size and left corner offset.",
    "-c <value> -codeblock size : 16, 32 (default), 64.",
    "-q <value> -quality(in the range 1 - 100).Specifies losses at quantization stage.",
    "-l <value> -number of resolution levels(in the range 1 - 12). ",
    "-cr <value> -compression ratio.Specifies truncation of encoded codeblocks.Using this option enables PCRD stage.",
    "-thread <value> - number of threads to overlap CPU and GPU processing. Default value is 1.",
    "-repeat <value> - how many times to repeat encoding for one image.",
    "-discard - do not write the output to disk.",
    "-bits <value> - decode the specified number of bitplanes",
    "-passes <value> - decode the specified number of passes. Max value for passes is 1 + (image bitdepth - 1) * 3",
    "-forceTo8bits - decoded image convert to 8 bits bitdepth.",
    "-info - time / performance output is on. Default is off.",
    "-printHeaderInfo - print header information for decoded J2K file.",
    "-printCodestreamInfo - print header and codestream information for decoded J2K file.",
    "-printDebugInfo - print all information for decoded J2K file.",
};

// The single, batch and multithreaded command lines with the given settings.
void PrintModeExamples(const char* settings) {
  // The same paths and settings open all three example lines, so the modes differ just in what
  // follows: nothing, then -b and -repeat, then -thread 2 as well.
  const char* paths = "vexa_j2k - i <input image> -o <output image>";
  std::printf("Single mode:\n %s %s\n", paths, settings);
  std::printf("Batch mode:\n %s %s - b <value> -repeat <value>\n", paths, settings);
  std::printf("Multithreaded batch mode:\n %s %s - b <value> -repeat <value> -thread 2\n", paths, settings);
}

}  // namespace

void PrintHelp() {
  // The literal lines of this function are themselves printf formats, so a percent sign added to
  // one of them must be doubled.
  std::printf("vexa_j2k: GPU JPEG 2000 encoder and decoder for Orvanta SDK\n");
  std::printf("Compiled for Linux x86-64\n");
  std::printf("\n");
  std::printf("Hardware Requirements\n");
  // The capability is filled in from named constants, so this line follows a change of the
  // minimum. The driver number below is plain text and has to be edited separately.
  std::printf(" NVIDIA GeForce, Quadro or Tesla GPU with compute capability %d.%d or higher.\n", kMinComputeMajor,
              kMinComputeMinor);
  std::printf(" NVIDIA drivers 528.02 or later.\n");
  std::printf("\n");
  std::printf("Functionality\n");
  std::printf(" The program encodes BMP/PGM/PPM/TIFF images to JPEG 2000 (JP2/J2K) and decodes JP2/J2K files\n");
  std::printf(" to BMP/PGM/PPM/TIFF images, in one of three modes:\n");
  std::printf(" Single mode (default): one image at a time, the lowest latency and GPU memory.\n");
  std::printf(" Batch mode (-b greater than 1): several images in one codec instance, quicker but with more\n");
  std::printf("   GPU memory; best when -repeat is a multiple of -b.\n");
  std::printf(" Multithreaded batch mode (two or more processing threads, -thread 2): overlaps computation\n");
  std::printf("   and transfers, the highest speed.\n");
  std::printf("\n");
  std::printf("Supported parameters\n");
  // Entries are printed through %s with a leading space and a newline added here, so they carry
  // neither and may contain percent signs. A new option needs just another entry in the table.
  for (const char* line : kParameterLines) std::printf(" %s\n", line);
  std::printf("\n");
  std::printf("Command lines for J2K encoder.\n");
  // The algorithm, codeblock size, quality and level settings appear for the encoder alone; the
  // decoder's line below shows the device, -info and -discard.
  PrintModeExamples("-a <name> -c <value> -d <device ID> -info - q <value> -l <value> -discard");
  std::printf("\n");
  std::printf("Command lines for J2K decoder.\n");
  PrintModeExamples("-d <device ID> -info - discard");
}
