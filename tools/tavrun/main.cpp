// tavrun: puts real images through the filter module as a toolkit host
// does. It reads bilevel pages (TIFF, PNG, PBM, PAM, run lists), turns every line into
// a run list, drives the module loaded at run time through the whole
// protocol, collects the packed lines the filter sends to its output link,
// and writes them with the tags the filter passed on.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/tav_messages.h"
#include "testhost/module_loader.h"
#include "tools/tavrun/damage.h"
#include "tools/tavrun/input_list.h"
#include "tools/tavrun/module_host.h"
#include "tools/tavrun/output_file.h"
#include "tools/tavrun/platform.h"
#include "tools/tavrun/progress.h"
#include "tools/tavrun/protocol_names.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/sample_page.h"
#include "tools/tavrun/sinks.h"
#include "tools/tavrun/sources.h"
#include "tools/tavrun/tiff_support.h"
#include "tools/tavrun/tool_error.h"

#ifndef TAVRUN_VERSION
#error "the build passes TAVRUN_VERSION, the project's version"
#endif

namespace {

// The limits and names here are plain text, while ParseOptions checks against MAX_CHUNK_BYTES and
// the format and compression parsers. A change to one of those, or to an option in kLongOptions,
// has to be repeated here by hand.
const char* const kUsage =
    "usage: tavrun [options] INPUT... OUTPUT\n"
    "       tavrun [options] --sample OUTPUT\n"
    "Puts bilevel images through the filter module, line by line as run lists,\n"
    "and writes the packed lines the filter sends back.\n"
    "\n"
    "INPUT   TIFF (any compression libtiff reads, several pages), PNG, PBM\n"
    "        (P1/P4) or PAM (BLACKANDWHITE), several images each, or run lists\n"
    "        in text or binary form; - is standard input. Several INPUTs go into\n"
    "        one OUTPUT; FILE,N[,N...] takes only those pages, counted from 0\n"
    "OUTPUT  .tif/.tiff, .pbm/.pnm, .runs (run-list text) or .rlb (run-list binary);\n"
    "        - is standard output (give --format)\n"
    "\n"
    "options:\n"
    "  --sample            convert the built-in sample page instead of INPUT\n"
    "  -f, --format FORMAT output format: tiff, pbm, runs, runs-binary\n"
    "                      (default: from OUTPUT's extension)\n"
    "  -c, --compression C TIFF output's compression: none (default), g3, g4,\n"
    "                      lzw, packbits, zip\n"
    "  -a, --append        add the pages to an existing TIFF OUTPUT\n"
    "  -8, --bigtiff       write BigTIFF (default: only when classic TIFF would\n"
    "                      pass 4 GiB)\n"
    "  --plain             PBM output as plain P1 digits\n"
    "  --pages LIST        only these pages of each INPUT, from 1: 1,3-5\n"
    "  --strict            any damage in the input ends the run without output\n"
    "                      (default: convert what can be decoded, report the rest)\n"
    "  --force             replace a write-protected OUTPUT\n"
    "  --stored-order      PBM rows in the order stored, not turned upright as\n"
    "                      the page's Orientation says\n"
    "  --module PATH       the filter module to load (default: the one beside\n"
    "                      tavrun, else the installed or packaged one, else\n"
    "                      the one it was built with)\n"
    "  --chunk-bytes N     cut every run list into MSG_DATA chunks of N bytes\n"
    "                      (1 to 65532; default: one chunk per line)\n"
    "  --filter-id N       filterId in the filter's context (default 1)\n"
    "  --alloc-limit BYTES the default library refuses larger allocations\n"
    "                      (the stand-in default library only)\n"
    "  --trace             print every message and link call on standard output\n"
    "  -v, --verbose       print what was done (with --sample unless -q)\n"
    "  -q, --quiet         no progress bar, no reports of damaged input\n"
    "  -h, --help          print this help\n"
    "  --version           print tavrun's version\n"
    "\n"
    "exit status: 0 done, 1 bad input, 2 bad usage, 3 module not loadable,\n"
    "4 filter failure, 5 output not writable, 6 output written from damaged input\n";

// What ParseOptions settled, read-only for Run. Several defaults double as "not given": an empty
// modulePath makes Run search for the module, chunkBytes 0 makes SendLine use MAX_CHUNK_BYTES, and
// allocLimit 0 leaves the default library's limit alone. ParseNumber refuses 0 for both numbers,
// so a user cannot ask for that value by mistake.
struct Options {
    bool sample = false;
    bool trace = false;
    bool verbose = false;
    bool quiet = false;
    bool strict = false;
    bool force = false;
    bool storedOrder = false;
    bool haveFormat = false;
    OutputFormat format = OutputFormat::Tiff;
    // 1 is the TIFF code for no compression. The check for "-c applies to TIFF output only"
    // compares with this value, so an explicit -c none passes with any output format.
    uint16_t compression = 1;
    bool append = false;
    bool bigTiff = false;
    bool plain = false;
    std::vector<int> pages;  // --pages
    std::vector<InputPages> inputs;
    std::string modulePath;
    uint32_t chunkBytes = 0;
    uint16_t filterId = 1;
    uint64_t allocLimit = 0;
    // The names of all inputs joined with ", ", with "standard input" in place of -. It serves
    // messages and the summary; the files themselves are opened from inputs.
    std::string input;
    std::string output;
};

// Fail leaves by throwing the ToolError that main catches, so code after a call to Usage can rely
// on the condition it tested.
[[noreturn]] void Usage(const std::string& message) { Fail(EXIT_USAGE, message + " (see tavrun --help)"); }

// Accepts decimal digits that use up the whole text and lie within low and high, both included.
// strtoull takes a minus sign and wraps the value around, so a leading - is refused separately;
// *end catches trailing text such as the k in 64k, and errno catches a number too large for the
// type. Callers narrow the result with a cast, which loses nothing because high fits their type.
uint64_t ParseNumber(const std::string& option, const std::string& text, uint64_t low, uint64_t high) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value < low || value > high) {
        Usage(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
              text + "'");
    }
    return value;
}

// The codes start at 256, above every character code, so an option with no short form cannot be
// mistaken for a short option in ParseOptions' switch.
enum LongOnly : int {
    OPT_SAMPLE = 256,
    OPT_STRICT,
    OPT_MODULE,
    OPT_CHUNK_BYTES,
    OPT_FILTER_ID,
    OPT_ALLOC_LIMIT,
    OPT_TRACE,
    OPT_VERSION,
    OPT_PLAIN,
    OPT_PAGES,
    OPT_STORED_ORDER,
    OPT_FORCE,
};

// With a null flag pointer getopt_long returns the last column. Options that also have a short
// form return its letter, so both spellings reach the same case. The all-null entry ends the table
// for getopt_long and for the loop in LongOptionName.
const option kLongOptions[] = {
    {"sample", no_argument, nullptr, OPT_SAMPLE},
    {"format", required_argument, nullptr, 'f'},
    {"compression", required_argument, nullptr, 'c'},
    {"append", no_argument, nullptr, 'a'},
    {"bigtiff", no_argument, nullptr, '8'},
    {"plain", no_argument, nullptr, OPT_PLAIN},
    {"pages", required_argument, nullptr, OPT_PAGES},
    {"strict", no_argument, nullptr, OPT_STRICT},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"stored-order", no_argument, nullptr, OPT_STORED_ORDER},
    {"module", required_argument, nullptr, OPT_MODULE},
    {"chunk-bytes", required_argument, nullptr, OPT_CHUNK_BYTES},
    {"filter-id", required_argument, nullptr, OPT_FILTER_ID},
    {"alloc-limit", required_argument, nullptr, OPT_ALLOC_LIMIT},
    {"trace", no_argument, nullptr, OPT_TRACE},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// The full name of the long option whose code getopt_long returned (the user
// may have typed an abbreviation of it).
std::string LongOptionName(int code, const std::string& typed) {
    // For --verb=1 getopt_long leaves 'v' in optopt, and the search turns that into --verbose, the
    // name the message should show. A code that is not in the table falls back to what was typed.
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (o->val == code) return std::string("--") + o->name;
    }
    return typed;
}

// Works in three stages: the option loop, then the operands, then the checks that combine options.
// The combined checks have to come last, since the output format may be known only once OUTPUT's
// extension has been looked at. Every error leaves through Usage; --help and --version end the
// process here, before anything is opened or loaded.
Options ParseOptions(int argc, char** argv) {
    Options options;
    opterr = 0;  // the messages are the tool's own
    optind = 1;
    for (;;) {
        // The leading colon makes getopt_long return ':' for a missing value instead of '?', which
        // lets the two errors have different messages. A null longindex is enough because the
        // returned code already identifies the option.
        int code = getopt_long(argc, argv, ":f:c:vqha8", kLongOptions, nullptr);
        if (code == -1) break;
        std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
        case 'h':
            std::fputs(kUsage, stdout);
            std::exit(EXIT_OK);
        case OPT_VERSION:
            std::printf("tavrun %s\n", TAVRUN_VERSION);
            std::exit(EXIT_OK);
        case OPT_SAMPLE: options.sample = true; break;
        case OPT_TRACE: options.trace = true; break;
        case OPT_STRICT: options.strict = true; break;
        case OPT_FORCE: options.force = true; break;
        case OPT_STORED_ORDER: options.storedOrder = true; break;
        case 'v': options.verbose = true; break;
        case 'q': options.quiet = true; break;
        case 'a': options.append = true; break;
        case '8': options.bigTiff = true; break;
        case OPT_PLAIN: options.plain = true; break;
        case OPT_PAGES:
            // ParsePageList answers with the text of the problem, and an empty string means the
            // list was accepted.
            if (std::string problem = ParsePageList(value, options.pages); !problem.empty()) Usage(problem);
            break;
        case 'f':
            if (!ParseOutputFormat(value, options.format)) Usage("unknown output format '" + value + "'");
            options.haveFormat = true;
            break;
        case 'c':
            if (!ParseCompression(value, options.compression)) {
                Usage("unknown compression '" + value + "' (none, g3, g4, lzw, packbits, zip)");
            }
            break;
        case OPT_MODULE: options.modulePath = value; break;
        case OPT_CHUNK_BYTES:
            // The upper bound leaves room for SendLine's last chunk, which can be up to three
            // bytes longer than the requested size.
            options.chunkBytes = static_cast<uint32_t>(ParseNumber("--chunk-bytes", value, 1, MAX_CHUNK_BYTES));
            break;
        case OPT_FILTER_ID:
            options.filterId = static_cast<uint16_t>(ParseNumber("--filter-id", value, 0, 65535));
            break;
        case OPT_ALLOC_LIMIT: options.allocLimit = ParseNumber("--alloc-limit", value, 1, UINT32_MAX); break;
        case ':': {
            // optopt is the short option, or the long option's code.
            std::string name = argv[optind - 1];
            // A value can be missing only at the end of the command line, so the argument just
            // before optind is the option itself. A long option is shown as typed; a short one is
            // named by its letter, because it may sit in a cluster: -vf without a value gives "-f
            // needs a value".
            if (name.rfind("--", 0) != 0) name = std::string("-") + char(optopt);
            Usage(name + " needs a value");
        }
        case '?':
        default: {
            std::string argument = argv[optind - 1];
            if (argument.rfind("--", 0) == 0) {
                // A long option: unknown (optopt 0), or given a value it does not take.
                std::string name = argument.substr(0, argument.find('='));
                if (optopt != 0) Usage(LongOptionName(optopt, name) + " takes no value");
                Usage("unknown option " + name);
            }
            Usage("unknown option -" + std::string(1, char(optopt)));
        }
        }
    }
    // getopt_long by default moves operands behind the options as it scans, so everything from
    // optind on is an operand even when options were typed between or after them. A lone - counts
    // as an operand too.
    std::vector<std::string> operands(argv + optind, argv + argc);
    if (options.sample) {
        if (operands.size() != 1) Usage("--sample takes just OUTPUT");
        options.output = operands[0];
        if (!options.quiet) options.verbose = true;  // the sample shows what it did unless told not to
    } else {
        if (operands.size() < 2) Usage("expected INPUT and OUTPUT");
        // The last operand is OUTPUT and all before it are inputs, so it has to be taken off
        // before the loop below treats the rest as files to read.
        options.output = operands.back();
        operands.pop_back();
        int standardInputs = 0;
        for (const std::string& operand : operands) {
            InputPages chosen = ParseInputOperand(operand);
            // A page list attached to the operand wins over --pages, which fills in only where
            // there is none. With --pages 2 and the inputs a.tif,0 and b.tif, a.tif keeps its own
            // list and b.tif gets the one from --pages.
            if (chosen.pages.empty()) chosen.pages = options.pages;
            // The counter moves only for - because && stops at the first false operand. The second
            // - is refused, since the first would already have used up the stream.
            if (chosen.path == "-" && ++standardInputs > 1) Usage("standard input (-) can be read only once");
            options.inputs.push_back(chosen);
            std::string name = chosen.path == "-" ? "standard input" : chosen.path;
            options.input += (options.input.empty() ? "" : ", ") + name;
        }
    }
    // Standard output has no extension to tell the format from, and the trace goes to the same
    // stream, where its text would end up in the middle of the image data.
    if (options.output == "-") {
        if (!options.haveFormat) Usage("writing to standard output needs --format");
        if (options.trace) Usage("--trace prints on standard output, so OUTPUT cannot be -");
    } else if (!options.haveFormat && !OutputFormatFromName(options.output, options.format)) {
        Usage("cannot tell the output format from '" + options.output + "'; use --format");
    }
    if (options.compression != 1 && options.format != OutputFormat::Tiff) Usage("-c applies to TIFF output only");
    if (options.append && options.format != OutputFormat::Tiff) Usage("-a applies to TIFF output only");
    if (options.append && options.output == "-") Usage("-a needs an OUTPUT file to append to, not -");
    if (options.bigTiff && options.format != OutputFormat::Tiff) Usage("-8 applies to TIFF output only");
    if (options.plain && options.format != OutputFormat::Pbm) Usage("--plain applies to PBM output only");
    return options;
}

// Tests by opening for reading, so a file that exists but cannot be read counts as absent and
// DefaultModule moves on to its next place.
bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
}

// The module in tavrun's own directory (the build tree), else where an
// installed tavrun finds it (the plug-in folder on Linux, the ZIP's bin/
// beside test/ on Windows), else the module it was built with.
std::string DefaultModule() {
    // The parts of the path are joined without a separator, so this directory and
    // TAVRUN_INSTALLED_MODULE_DIR each have to end with one. The second is taken relative to the
    // first. An empty directory skips both places and leaves the built-in path.
    std::string directory = platform::ExecutableDirectory();
    if (!directory.empty()) {
        std::string path = directory + platform::ModuleFileName();
        if (FileExists(path)) return path;
#ifdef TAVRUN_INSTALLED_MODULE_DIR
        path = directory + TAVRUN_INSTALLED_MODULE_DIR + platform::ModuleFileName();
        if (FileExists(path)) return path;
#endif
    }
    // Returned without a test for existence; if nothing is there, LoadModule reports it in Run
    // with the path that was tried.
    return DefaultModulePath();
}

// The text begins with its own comma because PrintPage puts it straight after "pixels"; without a
// resolution it is empty and the line simply ends there. Units follow TIFF's ResolutionUnit: 1 is
// no unit, 3 is per centimetre, and anything else is shown as dpi.
std::string Dpi(const Resolution& resolution) {
    if (!resolution.present) return "";
    // Adding a half before the cast rounds a positive value to the nearest whole number: 203.2
    // becomes 203 and 299.7 becomes 300.
    auto round = [](float v) { return std::to_string(static_cast<long>(v + 0.5f)); };
    std::string unit = resolution.unit == 3 ? " dpcm" : resolution.unit == 1 ? " (no unit)" : " dpi";
    if (resolution.x == resolution.y) return ", " + round(resolution.x) + unit;
    return ", " + round(resolution.x) + " x " + round(resolution.y) + unit;
}

// Changes unit at ten of the next one, so at least two digits remain: 10239 stays in bytes and
// 10240 becomes 10 KiB. Adding half a unit before the division rounds to nearest, so 11000 bytes
// give (11000 + 512) / 1024 = 11 KiB.
std::string Bytes(uint64_t bytes) {
    if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 10 * 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " KiB";
    return std::to_string((bytes + 512 * 1024) / (1024 * 1024)) + " MiB";
}

std::string PassedText(uint32_t tag, const AttributeOutcome::Passed& passed) {
    std::string text = AttributeText(tag, passed.value);
    // The note is for a value the host could have seen and did not. When Announce had to infer the
    // value because the library has no handler to set, absence proves nothing and the note is left
    // off.
    if (!passed.inferred && !passed.reachedDefaultProc) {
        text += " (declared; no value reached DefaultProc)";
    }
    return text;
}

// A copy of everything the summary needs about one page. It has to be a copy because the host
// starts its traffic counters afresh for each page and is gone by the time the summary is printed.
struct PageReport {
    PageHeader input;
    AttributeOutcome attributes;
    PageTraffic traffic;
};

void PrintPage(std::FILE* out, const PageReport& page) {
    const PageHeader& in = page.input;
    const AttributeOutcome& passed = page.attributes;
    int number = in.number;
    std::fprintf(out, "  page %-4d %u x %u pixels%s\n", number, in.width, in.height, Dpi(in.resolution).c_str());
    // The strings behind c_str() are temporaries that live until the whole fprintf call has ended,
    // so they may be used as its arguments but not kept in a pointer beforehand.
    std::fprintf(out, "            announced %s, %s, %s\n", AttributeText(TAG_IMAGE_WIDTH, static_cast<int32_t>(in.width)).c_str(),
                AttributeText(TAG_PHOTOMETRIC, in.photometric).c_str(), AttributeText(TAG_COMPRESSION, in.compression).c_str());
    std::string reported;
    for (const auto& [tag, value] : passed.reported) {
        reported += (reported.empty() ? "" : ", ") + TagName(tag) + " = " + std::to_string(value);
    }
    std::fprintf(out, "            reported  %s\n", reported.empty() ? "nothing" : reported.c_str());
    std::fprintf(out, "            passed on %s, %s, %s\n", PassedText(TAG_IMAGE_WIDTH, passed.width).c_str(),
                PassedText(TAG_PHOTOMETRIC, passed.photometric).c_str(),
                PassedText(TAG_COMPRESSION, passed.compression).c_str());
    // One run list is sent for each row, so the height is also the number of run lists. The chunk
    // count is higher when --chunk-bytes or a very long list cuts them up, and pieces counts the
    // filter's calls to the output link, which need not match lines.
    std::fprintf(out, "            lines     %u run lists in %llu MSG_DATA chunks (%s) -> %llu packed lines of %u bytes in %llu pieces\n",
                in.height, static_cast<unsigned long long>(page.traffic.chunks), Bytes(page.traffic.runListBytes).c_str(),
                static_cast<unsigned long long>(page.traffic.lines), page.traffic.bytesPerLine,
                static_cast<unsigned long long>(page.traffic.pieces));
}

// Sets up input, module, output and host in that order, then handles each page in turn: announce
// its attributes, check what the filter passed on, and send its rows while finished lines go to
// the sink. The output is committed only after the last page. Any failure leaves as an exception,
// so cleanup rests on the order in which the locals are declared.
int Run(const Options& options) {
    InstallTiffHandlers();
    platform::WatchSignals();
    std::string inputName = options.sample ? "built-in sample page" : options.input;
    Progress progress(!options.trace && !options.quiet);
    DamageLog damage(options.strict, options.quiet);  // after progress: its last reports erase the bar
    // The lambda holds a reference to progress, which is declared before damage and therefore
    // outlives it, including any report made while damage is being destroyed.
    damage.SetBeforeReport([&progress] { progress.Erase(); });
    std::unique_ptr<ImageSource> source = options.sample ? MakeSampleSource() : OpenInputs(options.inputs, damage);

    std::string modulePath = options.modulePath.empty() ? DefaultModule() : options.modulePath;
    LoadedModule module;
    std::string loadError;
    if (!LoadModule(modulePath, module, loadError)) Fail(EXIT_MODULE, loadError);
    // Declared only after a successful load, so a failed one is not unloaded. The host lives in
    // the inner block below and is gone before this runs; its destructor may still call TavMain,
    // which needs the module in memory.
    struct Unload {
        LoadedModule& module;
        ~Unload() { UnloadModule(module); }
    } unload{module};
    DefaultLibraryControls controls = FindDefaultLibraryControls(module);
    if (options.allocLimit != 0) {
        // The limit is a test control that an ordinary default library lacks. Asking for it there
        // ends the run, since going on would look as if the limit had been applied.
        if (controls.setAllocationLimit == nullptr) {
            std::string library = DefaultLibraryPath(module);
            Fail(EXIT_USAGE, "--alloc-limit needs the stand-in default library's TavDfltnSetAllocationLimit, which " +
                                 (library.empty() ? std::string("the module's default library") : library) +
                                 " does not have");
        }
        controls.setAllocationLimit(options.allocLimit);
    }

    std::vector<PageReport> reports;
    std::vector<std::pair<uint32_t, int32_t>> declared;
    uint32_t instanceSize = 0;
    std::string outputName;
    {
        // Locals go in reverse order: first the host, which may still send MSG_END, then the sink
        // that its line handler refers to, and last the output file that the sink writes to.
        // Moving one of these declarations would break that chain.
        OutputFile output(options.output, options.format == OutputFormat::Tiff, options.force);
        outputName = output.Name();
        WriteOptions writeOptions;
        writeOptions.tiffCompression = options.compression;
        writeOptions.plainPbm = options.plain;
        writeOptions.bigTiff = options.bigTiff;
        writeOptions.append = options.append;
        writeOptions.storedOrder = options.storedOrder;
        std::unique_ptr<ImageSink> sink = MakeSink(options.format, output, writeOptions);
        HostOptions hostOptions;
        hostOptions.filterId = options.filterId;
        hostOptions.chunkBytes = options.chunkBytes;
        hostOptions.trace = options.trace ? stdout : nullptr;
        hostOptions.inputName = inputName;
        ModuleHost host(module.tavMain, controls, hostOptions);
        host.Start();
        instanceSize = host.InstanceSize();
        // Copied out along with the instance size because the summary is printed after the host
        // has been destroyed.
        declared = host.Declared();

        PageHeader header;
        std::vector<int32_t> runList;
        while (source->NextPage(header)) {
            int number = header.number;
            PageReport report;
            report.input = header;
            // The attributes have to be settled before MSG_BEGIN, because the width the filter
            // passes on, not the one in the input, sets the length of the packed lines.
            report.attributes = host.Announce(header.width, header.photometric, header.compression);
            const AttributeOutcome& passed = report.attributes;
            // Begin derives the line length from this width, and the loop in OnOutput needs a line
            // of at least one byte to make progress. The test also comes before the cast to
            // unsigned, which would turn a negative width into a huge one.
            if (passed.width.value <= 0 || passed.width.value > MAX_WIDTH) {
                Fail(EXIT_FILTER, inputName + ": the filter passed on width " + std::to_string(passed.width.value) +
                                      " for page " + std::to_string(number));
            }
            if (passed.photometric.value != 0 && passed.photometric.value != 1) {
                Fail(EXIT_FILTER, inputName + ": the filter passed on photometric interpretation " +
                                      std::to_string(passed.photometric.value) + ", which is not bilevel");
            }
            OutputPage page;
            page.width = static_cast<uint32_t>(passed.width.value);
            // Height, resolution and tags come from the input, as the filter is told nothing about
            // them; width, photometric and compression are what it passed on.
            page.height = header.height;
            page.photometric = passed.photometric.value;
            page.compression = passed.compression.value;
            page.resolution = header.resolution;
            page.tags = header.tags;
            page.pageNumber = number;
            page.totalPages = source->TotalPages();
            sink->BeginPage(page);
            // The sink gets a pointer into the host's single line buffer, which the next line
            // overwrites, so WriteLine has to be done with the bytes when it returns. An exception
            // from it travels through the filter as a failed call and is raised again by the host.
            host.Begin(number, page.width, [&](const uint8_t* line) { sink->WriteLine(line); });
            for (uint32_t row = 0; row < header.height; ++row) {
                // The same vector is refilled for every row. SendLine copies it, so nothing in the
                // host depends on it once the call returns.
                source->NextLine(runList);
                host.SendLine(runList);
                progress.Update(number, source->TotalPages(), row + 1, source->Done());
            }
            // The filter closes the page before the sink does, so a failure at MSG_END stops the
            // run with the page still open and nothing committed.
            host.End();
            sink->EndPage();
            report.traffic = host.Traffic();
            reports.push_back(report);
        }
        damage.Flush();
        // An input with no pages and one whose pages were all too damaged both end here, told
        // apart by the damage log. The check also guarantees that reports.back() in the summary
        // has an element.
        if (reports.empty()) {
            Fail(EXIT_BAD_INPUT, inputName + (damage.Any() ? ": no page could be converted" : ": no pages"));
        }
        progress.Erase();
        // A trace that could not be written fails the run before the output is in place.
        if (options.trace && std::fflush(stdout) != 0) {
            Fail(EXIT_OUTPUT, "cannot write the trace: " + platform::ErrorText(errno));
        }
        // Finish lets the sink complete what it writes, so it has to come before Commit. Any
        // exception up to this point skips Commit.
        sink->Finish();
        output.Commit();
    }

    if (options.verbose) {
        // The summary makes way for an output on standard output.
        std::FILE* out = options.output == "-" ? stderr : stdout;
        std::fprintf(out, "tavrun: %s -> %s\n", inputName.c_str(), outputName.c_str());
        std::fprintf(out, "  module    %s: TavMain found, instance size %u bytes\n", modulePath.c_str(), instanceSize);
        // Without the handler, the "passed on" lines below are worked out by Announce rather than
        // observed, so the summary says so.
        if (controls.setDefaultHandler == nullptr) {
            std::string library = DefaultLibraryPath(module);
            std::fprintf(out, "  default   %s: no test controls; DefaultProc's calls unseen, values passed on as the protocol gives them\n",
                         library.empty() ? "library" : library.c_str());
        }
        std::string declaredText;
        for (const auto& [tag, value] : declared) {
            declaredText += (declaredText.empty() ? "" : ", ") + AttributeText(tag, value);
        }
        std::fprintf(out, "  declared  %s\n", declaredText.c_str());
        for (const PageReport& report : reports) PrintPage(out, report);
        // The closing line shows one photometric and one compression for the whole run, taken from
        // the last page. For TIFF the compression is the one chosen with -c, since that is what
        // the file is written with; other formats show what the filter passed on.
        const PageReport& last = reports.back();
        std::fprintf(out, "  wrote     %s: %s, %zu page%s, photometric %d (%s), compression %d (%s)\n",
                     outputName.c_str(), OutputFormatName(options.format).c_str(), reports.size(),
                     reports.size() == 1 ? "" : "s", last.attributes.photometric.value,
                     PhotometricName(last.attributes.photometric.value).c_str(),
                     options.format == OutputFormat::Tiff ? options.compression : last.attributes.compression.value,
                     CompressionName(options.format == OutputFormat::Tiff ? options.compression
                                                                          : last.attributes.compression.value)
                         .c_str());
        if (std::fflush(out) != 0) Fail(EXIT_OUTPUT, "cannot write the summary: " + platform::ErrorText(errno));
    }
    // Damage that did not stop the run still shows in the exit status, so a script can tell a
    // complete conversion from a partial one even with --quiet.
    return damage.Any() ? EXIT_DAMAGED : EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    // The strings own the text and the pointer array imitates argv, including the null after the
    // last entry. The vector of strings must not change while the pointers are in use, as that
    // could move the text they point to.
    std::vector<std::string> arguments = platform::Arguments(argc, argv);
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments) argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);
    // Declared outside the try block so that the out-of-memory message can still name the input.
    std::string input;
    try {
        Options options = ParseOptions(static_cast<int>(arguments.size()), argumentPointers.data());
        input = options.sample ? "built-in sample page" : options.input;
        return Run(options);
    } catch (const ToolError& error) {
        // Flushed first so that trace lines still in the buffer appear before the error that ended
        // them. By now unwinding has already destroyed the host and unloaded the module.
        std::fflush(stdout);
        std::fprintf(stderr, "tavrun: %s\n", error.what());
        return error.Status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavrun: %s: out of memory\n", input.c_str());
        return EXIT_BAD_INPUT;
    }
}
