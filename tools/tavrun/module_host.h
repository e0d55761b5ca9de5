// The tool's toolkit host: it owns the FilterContext and the filter's
// instance storage, provides the control, report and output links, watches
// what reaches DefaultProc, and drives the loaded module's TavMain through
// the protocol:
//
//   MSG_GET_INSTANCE_SIZE, storage, MSG_INIT_ATTRIBUTES      (Start, once)
//   MSG_ATTRIBUTE_VALUE for width, photometric, compression  (Announce, per page)
//   MSG_BEGIN, MSG_DATA per chunk, MSG_END                   (Begin, SendLine, End)
//
// The output link collects the pieces of each packed line and hands whole
// lines to the page's line handler. Every negative result, and every breach
// of the protocol by the filter (a line of the wrong length, output before
// a run list is complete), is a ToolError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dfltn/tavdfltn_controls.h"
#include "host/tav_host.h"
#include "testhost/module_loader.h"

// The stand-in default library's test controls, looked up at run time in the
// default library the module is bound to. A toolkit's own default library
// has none of them, and tavrun runs without: DefaultProc's calls unseen, no
// allocation limit.
struct DefaultLibraryControls {
    void (*setDefaultHandler)(TavDefaultHandler handler, void* user) = nullptr;
    void (*setAllocationLimit)(uint64_t bytes) = nullptr;
};

DefaultLibraryControls FindDefaultLibraryControls(const LoadedModule& module);

struct HostOptions {
    uint16_t filterId = 1;
    // Bytes per MSG_DATA chunk; 0 sends each line in one chunk (lines of more
    // than MAX_CHUNK_BYTES bytes are split all the same).
    uint32_t chunkBytes = 0;
    std::FILE* trace = nullptr;  // every message and link call, when set
    std::string inputName;       // named in every failure: the filter failed on this input
};

// A chunk's length travels in 16 bits, and the last chunk of a line carries
// the whole terminator, so that it may hold up to three bytes more.
inline constexpr uint32_t MAX_CHUNK_BYTES = 65532;

// What the filter did with one page's attribute values.
struct AttributeOutcome {
    struct Passed {
        int32_t value = 0;
        bool reachedDefaultProc = false;  // else taken from the declaration or the input
        bool substituted = false;
        // DefaultProc could not be watched: the value is the one the filter
        // passes on by the protocol (its own for the attributes it
        // reported, the announced one for the others).
        bool inferred = false;
    };
    Passed width;
    Passed photometric;
    Passed compression;
    std::vector<std::pair<uint32_t, int32_t>> reported;  // (tag, value) told to the report link
};

struct PageTraffic {
    uint64_t chunks = 0;
    uint64_t runListBytes = 0;
    uint64_t pieces = 0;
    uint64_t lines = 0;
    uint32_t bytesPerLine = 0;
};

class ModuleHost {
public:
    ModuleHost(TavMainProc tavMain, const DefaultLibraryControls& controls, const HostOptions& options);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    void Start();
    uint32_t InstanceSize() const { return instanceSize_; }
    // The attributes the filter declared, in its order, with their values.
    const std::vector<std::pair<uint32_t, int32_t>>& Declared() const { return declared_; }

    AttributeOutcome Announce(uint32_t width, int32_t photometric, int32_t compression);

    using LineHandler = std::function<void(const uint8_t* line)>;
    // Lines come back with (width + 7) / 8 bytes, width being the one the
    // filter passed on.
    void Begin(int pageNumber, uint32_t width, LineHandler onLine);
    void SendLine(const std::vector<int32_t>& runList);
    void End();
    const PageTraffic& Traffic() const { return traffic_; }

private:
    friend struct HostLinks;

    int32_t Call(uint32_t message, Word arg, Word data, const std::string& what);
    void Check(int32_t result, const char* message);
    std::string Where() const;
    std::string Input() const;
    void Trace(const std::string& text);
    std::string ChunkText(size_t from, size_t to) const;

    int32_t& DeclaredSlot(uint32_t tag);
    int32_t OnControl(uint32_t message, Word arg, Word data);
    int32_t OnReport(uint32_t message, Word arg, Word data);
    int32_t OnOutput(uint32_t message, Word arg, Word data);
    int32_t OnDefault(FilterContext* context, uint32_t message, Word arg, Word data);
    void ProtocolFault(const std::string& message);

    TavMainProc tavMain_;
    DefaultLibraryControls controls_;
    HostOptions options_;
    std::vector<std::max_align_t> storage_;
    FilterContext* context_ = nullptr;
    uint32_t instanceSize_ = 0;
    int depth_ = 0;

    std::vector<std::pair<uint32_t, int32_t>> declared_;
    std::map<uint32_t, AttributeOutcome::Passed> passedOn_;
    std::vector<std::pair<uint32_t, int32_t>> reported_;

    bool imageOpen_ = false;
    int pageNumber_ = 0;
    LineHandler onLine_;
    std::vector<uint8_t> line_;  // the line being collected from its pieces
    size_t lineFill_ = 0;
    uint64_t bytesForLine_ = 0;  // output since the last line was checked
    uint64_t linesSent_ = 0;
    PageTraffic traffic_;
    std::vector<uint8_t> chunkBytes_;
    std::exception_ptr pending_;  // what a link could not throw through the module
};
