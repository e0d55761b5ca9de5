// tavrun: puts real images through the filter module as a toolkit host
// does. It reads bilevel pages (TIFF, PBM, run lists), turns every line into
// a run list, drives the module loaded at run time through the whole
// protocol, collects the packed lines the filter sends to its output link,
// and writes them with the tags the filter passed on.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dfltn/tavdfltn_controls.h"
#include "host/tav_messages.h"
#include "testhost/module_loader.h"
#include "tools/tavrun/module_host.h"
#include "tools/tavrun/output_file.h"
#include "tools/tavrun/progress.h"
#include "tools/tavrun/protocol_names.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/sample_page.h"
#include "tools/tavrun/sinks.h"
#include "tools/tavrun/sources.h"
#include "tools/tavrun/tiff_support.h"
#include "tools/tavrun/tool_error.h"

namespace {

const char* const kUsage =
    "usage: tavrun [options] INPUT OUTPUT\n"
    "       tavrun [options] --sample OUTPUT\n"
    "Puts bilevel images through the filter module, line by line as run lists,\n"
    "and writes the packed lines the filter sends back.\n"
    "\n"
    "INPUT   TIFF (any compression libtiff reads, several pages), PBM (P1/P4,\n"
    "        several images), or run lists in text or binary form\n"
    "OUTPUT  .tif/.tiff, .pbm, .runs (run-list text) or .rlb (run-list binary)\n"
    "\n"
    "options:\n"
    "  --sample            convert the built-in sample page instead of INPUT\n"
    "  --format FORMAT     output format: tiff, pbm, runs, runs-binary\n"
    "                      (default: from OUTPUT's extension)\n"
    "  --module PATH       the filter module to load (default: libtavrunpack.so\n"
    "                      beside tavrun, else the one it was built with)\n"
    "  --chunk-bytes N     cut every run list into MSG_DATA chunks of N bytes\n"
    "                      (1 to 65532; default: one chunk per line)\n"
    "  --filter-id N       filterId in the filter's context (default 1)\n"
    "  --alloc-limit BYTES the default library refuses larger allocations\n"
    "  --trace             print every message and link call on standard output\n"
    "  -v, --verbose       print what was done (always with --sample)\n"
    "  -h, --help          print this help\n"
    "\n"
    "exit status: 0 done, 1 bad input, 2 bad usage, 3 module not loadable,\n"
    "4 filter failure, 5 output not writable\n";

struct Options {
    bool sample = false;
    bool trace = false;
    bool verbose = false;
    bool haveFormat = false;
    OutputFormat format = OutputFormat::Tiff;
    std::string modulePath;
    uint32_t chunkBytes = 0;
    uint16_t filterId = 1;
    uint64_t allocLimit = 0;
    std::string input;
    std::string output;
};

[[noreturn]] void Usage(const std::string& message) { Fail(EXIT_USAGE, message + " (see tavrun --help)"); }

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

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasValue = true;
        }
        auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(EXIT_OK);
        } else if (arg == "--sample") {
            options.sample = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--format") {
            std::string name = takeValue();
            if (!ParseOutputFormat(name, options.format)) Usage("unknown output format '" + name + "'");
            options.haveFormat = true;
        } else if (arg == "--module") {
            options.modulePath = takeValue();
        } else if (arg == "--chunk-bytes") {
            options.chunkBytes = static_cast<uint32_t>(ParseNumber(arg, takeValue(), 1, MAX_CHUNK_BYTES));
        } else if (arg == "--filter-id") {
            options.filterId = static_cast<uint16_t>(ParseNumber(arg, takeValue(), 0, 65535));
        } else if (arg == "--alloc-limit") {
            options.allocLimit = ParseNumber(arg, takeValue(), 1, UINT32_MAX);
        } else if (arg == "--") {
            for (++i; i < argc; ++i) operands.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            Usage("unknown option " + arg);
        } else {
            operands.push_back(arg);
        }
    }
    if (options.sample) {
        if (operands.size() != 1) Usage("--sample takes just OUTPUT");
        options.output = operands[0];
        options.verbose = true;
    } else {
        if (operands.size() != 2) Usage("expected INPUT and OUTPUT");
        options.input = operands[0];
        options.output = operands[1];
    }
    if (!options.haveFormat && !OutputFormatFromName(options.output, options.format)) {
        Usage("cannot tell the output format from '" + options.output + "'; use --format");
    }
    return options;
}

// libtavrunpack.so in tavrun's own directory, else the module it was built with.
std::string DefaultModule() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string path(self, size_t(length));
        path = path.substr(0, path.rfind('/') + 1) + "libtavrunpack.so";
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return DefaultModulePath();
}

std::string Dpi(const Resolution& resolution) {
    if (!resolution.present) return "";
    auto round = [](float v) { return std::to_string(static_cast<long>(v + 0.5f)); };
    std::string unit = resolution.unit == 3 ? " dpcm" : resolution.unit == 1 ? " (no unit)" : " dpi";
    if (resolution.x == resolution.y) return ", " + round(resolution.x) + unit;
    return ", " + round(resolution.x) + " x " + round(resolution.y) + unit;
}

std::string Bytes(uint64_t bytes) {
    if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 10 * 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " KiB";
    return std::to_string((bytes + 512 * 1024) / (1024 * 1024)) + " MiB";
}

std::string PassedText(uint32_t tag, const AttributeOutcome::Passed& passed) {
    std::string text = AttributeText(tag, passed.value);
    if (!passed.reachedDefaultProc) text += " (declared; no value reached DefaultProc)";
    return text;
}

struct PageReport {
    PageHeader input;
    AttributeOutcome attributes;
    PageTraffic traffic;
};

void PrintPage(int number, const PageReport& page) {
    const PageHeader& in = page.input;
    const AttributeOutcome& passed = page.attributes;
    std::printf("  page %-4d %u x %u pixels%s\n", number, in.width, in.height, Dpi(in.resolution).c_str());
    std::printf("            announced %s, %s, %s\n", AttributeText(TAG_IMAGE_WIDTH, static_cast<int32_t>(in.width)).c_str(),
                AttributeText(TAG_PHOTOMETRIC, in.photometric).c_str(), AttributeText(TAG_COMPRESSION, in.compression).c_str());
    std::string reported;
    for (const auto& [tag, value] : passed.reported) {
        reported += (reported.empty() ? "" : ", ") + TagName(tag) + " = " + std::to_string(value);
    }
    std::printf("            reported  %s\n", reported.empty() ? "nothing" : reported.c_str());
    std::printf("            passed on %s, %s, %s\n", PassedText(TAG_IMAGE_WIDTH, passed.width).c_str(),
                PassedText(TAG_PHOTOMETRIC, passed.photometric).c_str(),
                PassedText(TAG_COMPRESSION, passed.compression).c_str());
    std::printf("            lines     %u run lists in %llu MSG_DATA chunks (%s) -> %llu packed lines of %u bytes in %llu pieces\n",
                in.height, static_cast<unsigned long long>(page.traffic.chunks), Bytes(page.traffic.runListBytes).c_str(),
                static_cast<unsigned long long>(page.traffic.lines), page.traffic.bytesPerLine,
                static_cast<unsigned long long>(page.traffic.pieces));
}

int Run(const Options& options) {
    InstallTiffHandlers();
    std::unique_ptr<ImageSource> source = options.sample ? MakeSampleSource() : OpenSource(options.input);

    std::string modulePath = options.modulePath.empty() ? DefaultModule() : options.modulePath;
    LoadedModule module;
    std::string loadError;
    if (!LoadModule(modulePath, module, loadError)) Fail(EXIT_MODULE, loadError);
    struct Unload {
        LoadedModule& module;
        ~Unload() { UnloadModule(module); }
    } unload{module};
    if (options.allocLimit != 0) TavDfltnSetAllocationLimit(options.allocLimit);

    std::vector<PageReport> reports;
    std::vector<std::pair<uint32_t, int32_t>> declared;
    uint32_t instanceSize = 0;
    {
        OutputFile output(options.output);
        std::unique_ptr<ImageSink> sink = MakeSink(options.format, output.TemporaryPath(), options.output);
        HostOptions hostOptions;
        hostOptions.filterId = options.filterId;
        hostOptions.chunkBytes = options.chunkBytes;
        hostOptions.trace = options.trace ? stdout : nullptr;
        ModuleHost host(module.tavMain, hostOptions);
        Progress progress(!options.trace);
        host.Start();
        instanceSize = host.InstanceSize();
        declared = host.Declared();

        PageHeader header;
        std::vector<int32_t> runList;
        while (source->NextPage(header)) {
            int number = static_cast<int>(reports.size()) + 1;
            PageReport report;
            report.input = header;
            report.attributes = host.Announce(header.width, header.photometric, header.compression);
            const AttributeOutcome& passed = report.attributes;
            if (passed.width.value <= 0 || passed.width.value > MAX_WIDTH) {
                Fail(EXIT_FILTER, "the filter passed on width " + std::to_string(passed.width.value) + " for page " +
                                      std::to_string(number));
            }
            if (passed.photometric.value != 0 && passed.photometric.value != 1) {
                Fail(EXIT_FILTER, "the filter passed on photometric interpretation " +
                                      std::to_string(passed.photometric.value) + ", which is not bilevel");
            }
            OutputPage page;
            page.width = static_cast<uint32_t>(passed.width.value);
            page.height = header.height;
            page.photometric = passed.photometric.value;
            page.compression = passed.compression.value;
            page.resolution = header.resolution;
            page.pageNumber = number;
            page.totalPages = source->TotalPages();
            sink->BeginPage(page);
            host.Begin(number, page.width, [&](const uint8_t* line) { sink->WriteLine(line); });
            for (uint32_t row = 0; row < header.height; ++row) {
                source->NextLine(runList);
                host.SendLine(runList);
                progress.Update(number, source->TotalPages(), row + 1, header.height);
            }
            host.End();
            sink->EndPage();
            report.traffic = host.Traffic();
            reports.push_back(report);
        }
        if (reports.empty()) Fail(EXIT_BAD_INPUT, options.input + ": no pages");
        progress.Erase();
        sink->Finish();
        output.Commit();
    }

    if (options.verbose) {
        std::printf("tavrun: %s -> %s\n", options.sample ? "built-in sample page" : options.input.c_str(),
                    options.output.c_str());
        std::printf("  module    %s: TavMain found, instance size %u bytes\n", modulePath.c_str(), instanceSize);
        std::string declaredText;
        for (const auto& [tag, value] : declared) {
            declaredText += (declaredText.empty() ? "" : ", ") + AttributeText(tag, value);
        }
        std::printf("  declared  %s\n", declaredText.c_str());
        for (size_t i = 0; i < reports.size(); ++i) PrintPage(static_cast<int>(i + 1), reports[i]);
        const PageReport& last = reports.back();
        std::printf("  wrote     %s: %s, %zu page%s, photometric %d (%s), compression %d (%s)\n", options.output.c_str(),
                    OutputFormatName(options.format).c_str(), reports.size(), reports.size() == 1 ? "" : "s",
                    last.attributes.photometric.value, PhotometricName(last.attributes.photometric.value).c_str(),
                    last.attributes.compression.value, CompressionName(last.attributes.compression.value).c_str());
    }
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const ToolError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavrun: %s\n", error.what());
        return error.Status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavrun: out of memory\n");
        return EXIT_BAD_INPUT;
    }
}
