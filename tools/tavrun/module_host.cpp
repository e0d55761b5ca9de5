// The host side of every call into the module. The link procedures and the
// DefaultProc handler are called from inside TavMain, through frames built
// without exceptions, so they catch everything and keep it in `pending_`;
// the call that returns from TavMain raises it again.
#include "tools/tavrun/module_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/tav_messages.h"
#include "tools/tavrun/protocol_names.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tool_error.h"

namespace {

// An upper bound of 1 MiB on the module's answer, so that a nonsensical size is reported as a
// module fault instead of becoming a large allocation.
constexpr uint32_t MAX_INSTANCE_SIZE = 1u << 20;

// Keeps the low 16 bits and clears the substituted flag, so a value message compares equal to
// MSG_ATTRIBUTE_VALUE whether or not its value was replaced on the way.
uint32_t BaseCode(uint32_t message) { return message & 0xFFFFu & ~MSG_FLAG_SUBSTITUTED; }

bool IsValueMessage(uint32_t message) { return BaseCode(message) == MSG_ATTRIBUTE_VALUE; }

// The words of a message as a reader wants them; addresses are left out.
std::string WordsText(uint32_t message, Word arg, Word data) {
    uint32_t code = message & 0xFFFFu;
    if (IsValueMessage(message)) {
        std::string text = AttributeText(arg & 0xFFFFu, static_cast<int32_t>(static_cast<uint32_t>(data)));
        // The tag occupies the low 16 bits of arg. Anything above them is unexpected, so the whole
        // word is added: 0x00010100 shows tag 256 followed by "arg 65792".
        if ((arg >> 16) != 0) text += ", arg " + std::to_string(arg);
        return text;
    }
    if (code == MSG_DECLARE_ATTRIBUTE) {
        // A declaration packs two numbers into data, the type in the upper 16 bits and the tag in
        // the lower. 0x00040100 is tag 256 with type 4, TIFF's LONG.
        uint32_t type = static_cast<uint32_t>(data) >> 16;
        return TagName(data & 0xFFFFu) + ", type " + std::to_string(type) + (type == TIFF_TYPE_LONG ? " (LONG)" : "") +
               ", arg " + std::to_string(arg);
    }
    if (code == MSG_DATA) return std::to_string(arg & 0xFFFFu) + " bytes";
    if (arg == 0 && data == 0) return "";
    return "arg " + std::to_string(arg) + (data != 0 ? ", data set" : "");
}

std::string CallText(const char* who, uint32_t message, Word arg, Word data) {
    std::string words = WordsText(message, arg, data);
    return std::string(who) + " " + MessageName(message) + (words.empty() ? "" : ": " + words);
}

}  // namespace

// The procedures the module calls, each a thin door into the host.
struct HostLinks {
    // Turns an exception into the return value -1 so that it does not unwind through the module's
    // frames. Only the first one is kept: later ones are likely to be consequences of it. Check
    // raises it once TavMain has returned.
    template <class Body>
    static int32_t Guard(ModuleHost* host, Body body) {
        try {
            return body();
        } catch (...) {
            if (!host->pending_) host->pending_ = std::current_exception();
            return -1;
        }
    }
    // The handle is the host's own address, which Start placed in the context beside the
    // procedure. The module hands it back unchanged, so no global state is needed to find the
    // host.
    static int32_t TAV_API Control(Word handle, uint32_t message, Word arg, Word data) {
        auto* host = reinterpret_cast<ModuleHost*>(handle);
        return Guard(host, [&] { return host->OnControl(message, arg, data); });
    }
    static int32_t TAV_API Report(Word handle, uint32_t message, Word arg, Word data) {
        auto* host = reinterpret_cast<ModuleHost*>(handle);
        return Guard(host, [&] { return host->OnReport(message, arg, data); });
    }
    static int32_t TAV_API Output(Word handle, uint32_t message, Word arg, Word data) {
        auto* host = reinterpret_cast<ModuleHost*>(handle);
        return Guard(host, [&] { return host->OnOutput(message, arg, data); });
    }
    static int32_t Default(void* user, FilterContext* context, uint32_t message, Word arg, Word data) {
        auto* host = static_cast<ModuleHost*>(user);
        return Guard(host, [&] { return host->OnDefault(context, message, arg, data); });
    }
};

DefaultLibraryControls FindDefaultLibraryControls(const LoadedModule& module) {
    DefaultLibraryControls controls;
    // Exports are data pointers to the loader; the controls are C functions.
    void* handler = FindDefaultLibraryExport(module, "TavDfltnSetDefaultHandler");
    void* limit = FindDefaultLibraryExport(module, "TavDfltnSetAllocationLimit");
    // Copying the bytes avoids a direct cast from a data pointer to a function pointer, which C++
    // supports only conditionally. An export that was not found leaves its control null, and that
    // is what the callers test for.
    std::memcpy(&controls.setDefaultHandler, &handler, sizeof handler);
    std::memcpy(&controls.setAllocationLimit, &limit, sizeof limit);
    // The stand-in's state lives until the process ends, as when tavrun was
    // linked against it: unloaded with the module, it would be lost.
    if (handler != nullptr || limit != nullptr) KeepDefaultLibraryLoaded(module);
    return controls;
}

ModuleHost::ModuleHost(TavMainProc tavMain, const DefaultLibraryControls& controls, const HostOptions& options)
    : tavMain_(tavMain), controls_(controls), options_(options) {
    // The library holds this object's address from here until the destructor clears it, so the
    // host must stay where it is for its whole life.
    if (controls_.setDefaultHandler != nullptr) controls_.setDefaultHandler(&HostLinks::Default, this);
}

ModuleHost::~ModuleHost() {
    // Still set if an exception left a page between Begin and End. It is cleared before the call
    // so that OnOutput refuses late output instead of passing it to the sink. TavMain is called
    // directly, not through Call, because Call can throw when the trace fails and a destructor
    // must not; the result is ignored for the same reason.
    if (imageOpen_) {
        // A run that failed mid-page still lets the filter release its buffers.
        imageOpen_ = false;
        tavMain_(context_, MSG_END, 0, 0);
    }
    if (controls_.setDefaultHandler != nullptr) controls_.setDefaultHandler(nullptr, nullptr);
}

// Indents by two spaces for each level of depth_, so calls made from inside TavMain stand under
// the call that caused them. A failed write throws; inside a link procedure Guard holds on to that
// until TavMain is back.
void ModuleHost::Trace(const std::string& text) {
    if (options_.trace == nullptr) return;
    if (std::fprintf(options_.trace, "%*s%s\n", depth_ * 2, "", text.c_str()) < 0) {
        Fail(EXIT_OUTPUT, "cannot write the trace: " + std::string(std::strerror(errno)));
    }
}

// The one way into TavMain while the host is in use. It returns the raw result, which callers pass
// to Check so that exceptions held back by Guard come out; what replaces the trace's default
// wording when it is not empty.
int32_t ModuleHost::Call(uint32_t message, Word arg, Word data, const std::string& what) {
    // The size has to be asked before there is a context, because the answer decides how much
    // memory the context's block needs.
    FilterContext* context = MessageCode(message) == MSG_GET_INSTANCE_SIZE ? nullptr : context_;
    if (options_.trace != nullptr) {
        std::string words = what.empty() ? WordsText(message, arg, data) : what;
        Trace(std::string("TavMain ") + MessageName(message) + (words.empty() ? "" : ": " + words) +
              (context == nullptr ? " (no context)" : ""));
    }
    ++depth_;
    int32_t result = tavMain_(context, message, arg, data);
    if (options_.trace != nullptr) Trace("=> " + ResultText(result));
    --depth_;
    return result;
}

// Before the first page there is no place to name, hence page 0 gives an empty text. The line is
// linesSent_ + 1 because SendLine counts a line only after its last chunk; it is left out until a
// chunk has gone out, and again at MSG_END, when no line is in progress.
std::string ModuleHost::Where() const {
    if (pageNumber_ == 0) return "";
    std::string where = " of page " + std::to_string(pageNumber_);
    if (imageOpen_ && traffic_.chunks != 0) where += ", line " + std::to_string(linesSent_ + 1);
    return where;
}

void ModuleHost::Check(int32_t result, const char* message) {
    // A held exception goes first, whatever the result: the filter may have passed on the -1 from
    // Guard as its own error, or ignored it, and the exception tells the real cause. It is cleared
    // before being raised so that a later check does not raise it again.
    if (pending_) {
        std::exception_ptr pending = pending_;
        pending_ = nullptr;
        std::rethrow_exception(pending);
    }
    if (result < 0) {
        Fail(EXIT_FILTER, Input() + "the filter failed at " + message + Where() + ": " + ResultText(result));
    }
}

std::string ModuleHost::Input() const { return options_.inputName.empty() ? "" : options_.inputName + ": "; }

void ModuleHost::ProtocolFault(const std::string& message) { Fail(EXIT_FILTER, Input() + "the filter " + message); }

// Has to run once before Announce. It asks for the instance size, builds a zeroed block holding
// the context with the instance data right behind it, fills in the links, and lets the filter
// declare its attributes, which arrive through OnControl during the last call.
void ModuleHost::Start() {
    int32_t size = Call(MSG_GET_INSTANCE_SIZE, 0, 0, "");
    if (size <= 0 || uint32_t(size) > MAX_INSTANCE_SIZE) {
        Fail(EXIT_MODULE, "the module answered MSG_GET_INSTANCE_SIZE with " + std::to_string(size));
    }
    instanceSize_ = uint32_t(size);
    size_t bytes = sizeof(FilterContext) + instanceSize_;
    // Storage is counted in max_align_t units so that the context at its start is suitably
    // aligned. The division rounds up: with 16-byte units, 100 bytes need (100 + 15) / 16 = 7
    // units, or 112 bytes.
    storage_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
    std::memset(storage_.data(), 0, storage_.size() * sizeof(std::max_align_t));
    context_ = reinterpret_cast<FilterContext*>(storage_.data());
    context_->instanceOffset = sizeof(FilterContext);
    context_->filterId = options_.filterId;
    context_->controlProc = &HostLinks::Control;
    context_->controlHandle = reinterpret_cast<Word>(this);
    context_->reportProc = &HostLinks::Report;
    context_->reportHandle = reinterpret_cast<Word>(this);
    context_->outputProc = &HostLinks::Output;
    context_->outputHandle = reinterpret_cast<Word>(this);
    Check(Call(MSG_INIT_ATTRIBUTES, 0, 0, ""), "MSG_INIT_ATTRIBUTES");
}

// Sends the page's three attributes and works out what reached the next stage for each. Values and
// reports from the previous page are cleared first; the declarations stay, since they are made
// once in Start.
AttributeOutcome ModuleHost::Announce(uint32_t width, int32_t photometric, int32_t compression) {
    passedOn_.clear();
    reported_.clear();
    const std::pair<uint32_t, int32_t> values[] = {
        {TAG_IMAGE_WIDTH, static_cast<int32_t>(width)},
        {TAG_PHOTOMETRIC, photometric},
        {TAG_COMPRESSION, compression},
    };
    for (const auto& [tag, value] : values) {
        // The conversion to uint32_t keeps a negative value in the low 32 bits of the wider word;
        // OnDefault and OnControl turn it back into a signed number the same way.
        Check(Call(MSG_ATTRIBUTE_VALUE, tag, static_cast<uint32_t>(value), ""), "MSG_ATTRIBUTE_VALUE");
    }
    AttributeOutcome outcome;
    // In the same order as values, because the loop below pairs the two arrays by index.
    AttributeOutcome::Passed* slots[] = {&outcome.width, &outcome.photometric, &outcome.compression};
    for (int i = 0; i < 3; ++i) {
        uint32_t tag = values[i].first;
        if (controls_.setDefaultHandler == nullptr) {
            // Unseen: a reported value was replaced by the declared one.
            bool reported = std::any_of(reported_.begin(), reported_.end(),
                                        [tag](const auto& entry) { return entry.first == tag; });
            // Starts from the announced value and changes it only if the filter reported the tag
            // and also declared a value for it. For example, an announced photometric of 1 that
            // was reported, with 0 declared, gives 0; without a report it stays 1.
            slots[i]->value = values[i].second;
            if (reported) {
                for (const auto& [declaredTag, value] : declared_) {
                    if (declaredTag == tag) slots[i]->value = value;
                }
            }
            slots[i]->substituted = reported;
            slots[i]->inferred = true;
        } else if (auto passed = passedOn_.find(tag); passed != passedOn_.end()) {
            *slots[i] = passed->second;
        } else {
            // Downstream knows only the declaration, if there was one.
            slots[i]->value = values[i].second;
            for (const auto& [declaredTag, value] : declared_) {
                if (declaredTag == tag) slots[i]->value = value;
            }
        }
    }
    outcome.reported = reported_;
    return outcome;
}

// Resets everything that belongs to one page before MSG_BEGIN goes out, since the filter may call
// the output link from inside that call. The width is the one the filter passed on and has to be
// positive.
void ModuleHost::Begin(int pageNumber, uint32_t width, LineHandler onLine) {
    pageNumber_ = pageNumber;
    traffic_ = PageTraffic{};
    traffic_.bytesPerLine = static_cast<uint32_t>(BytesPerRow(width));
    line_.assign(traffic_.bytesPerLine, 0);
    lineFill_ = 0;
    bytesForLine_ = 0;
    linesSent_ = 0;
    onLine_ = std::move(onLine);
    // Set before the call, so that output during MSG_BEGIN is accepted and a filter that fails
    // there still gets MSG_END from the destructor.
    imageOpen_ = true;
    Check(Call(MSG_BEGIN, 0, 0, "page " + std::to_string(pageNumber)), "MSG_BEGIN");
}

std::string ModuleHost::ChunkText(size_t from, size_t to) const {
    size_t total = chunkBytes_.size();
    std::string text = "line " + std::to_string(linesSent_ + 1) + ", ";
    // A part of a cut list is shown as a byte range, since it need not begin or end on an element.
    // Only a list sent whole is printed as numbers.
    if (from != 0 || to != total) {
        return text + "bytes " + std::to_string(from) + " to " + std::to_string(to - 1) + " of " + std::to_string(total) +
               " (" + std::to_string(to - from) + " bytes)";
    }
    size_t elements = total / 4;
    text += std::to_string(total) + " bytes:";
    for (size_t i = 0; i < elements; ++i) {
        // Long lists show the first 12 elements and the last 3. With 20 elements, 0 to 11 are
        // printed, then the note, and the index jumps to 17, so the terminator at the end stays
        // visible.
        if (elements > 16 && i == 12) {
            text += " ... (" + std::to_string(elements) + " elements)";
            i = elements - 3;
        }
        int32_t element;
        std::memcpy(&element, chunkBytes_.data() + i * 4, 4);
        text += ' ';
        text += std::to_string(element);
    }
    return text;
}

// Sends one row and expects exactly one packed line back by the time its last chunk has been
// handled. An empty list sends nothing and therefore fails the byte count at the end.
void ModuleHost::SendLine(const std::vector<int32_t>& runList) {
    // The elements in the machine's byte order, as the filter reads them.
    chunkBytes_.resize(runList.size() * 4);
    std::memcpy(chunkBytes_.data(), runList.data(), chunkBytes_.size());
    size_t total = chunkBytes_.size();
    // With 20 bytes and a step of 6 the chunks are 6, 6 and 8 bytes: the third would end at 18,
    // inside the last element, so it is stretched to 20. The stretch adds at most 3 bytes, which
    // keeps a step of 65532 within 65535.
    size_t step = options_.chunkBytes != 0 ? options_.chunkBytes : MAX_CHUNK_BYTES;
    size_t from = 0;
    while (from < total) {
        // The final chunk carries the whole terminator: a cut inside it
        // would leave the line without an end the filter can see.
        size_t to = from + step > total - 4 ? total : from + step;
        bool final = to == total;
        ++traffic_.chunks;
        traffic_.runListBytes += to - from;
        Word arg = static_cast<Word>(to - from);
        Word data = reinterpret_cast<Word>(chunkBytes_.data() + from);
        std::string what = options_.trace != nullptr ? ChunkText(from, to) : std::string();
        Check(Call(MSG_DATA, arg, data, what), "MSG_DATA");
        // The line cannot be known before its run list is complete, so output after an earlier
        // chunk means the filter took the list to be finished too soon.
        if (!final && bytesForLine_ != 0) {
            ProtocolFault("sent output for line " + std::to_string(linesSent_ + 1) + " of page " +
                          std::to_string(pageNumber_) + " before its run list was complete");
        }
        from = to;
    }
    ++linesSent_;
    // Catches both too few and too many bytes. Since every row is held to the exact length, an
    // error is reported at the row that caused it instead of shifting all rows that follow.
    if (bytesForLine_ != traffic_.bytesPerLine) {
        ProtocolFault("sent " + std::to_string(bytesForLine_) + " bytes for line " + std::to_string(linesSent_) +
                      " of page " + std::to_string(pageNumber_) + " (a line has " +
                      std::to_string(traffic_.bytesPerLine) + ")");
    }
    bytesForLine_ = 0;
}

void ModuleHost::End() {
    // Cleared before the call: output sent during MSG_END is then refused, and if the call fails
    // the destructor does not send MSG_END a second time.
    imageOpen_ = false;
    Check(Call(MSG_END, 0, 0, "page " + std::to_string(pageNumber_)), "MSG_END");
    if (lineFill_ != 0) ProtocolFault("left a line of page " + std::to_string(pageNumber_) + " unfinished");
}

// Finds the tag's entry or adds one with value 0, keeping the order of declaration for the
// summary. The reference is good until the next new tag, because adding an entry may move the
// others.
int32_t& ModuleHost::DeclaredSlot(uint32_t tag) {
    for (auto& [declaredTag, value] : declared_) {
        if (declaredTag == tag) return value;
    }
    declared_.emplace_back(tag, 0);
    return declared_.back().second;
}

int32_t ModuleHost::OnControl(uint32_t message, Word arg, Word data) {
    if (options_.trace != nullptr) Trace(CallText("control", message, arg, data) + " => 0");
    uint32_t code = message & 0xFFFFu;
    // A declaration names the tag in data and creates its entry; the value follows in a message of
    // its own with the tag in arg. Declaring a tag again keeps the value it already has.
    if (code == MSG_DECLARE_ATTRIBUTE) {
        DeclaredSlot(static_cast<uint32_t>(data) & 0xFFFFu);
    } else if (code == MSG_ATTRIBUTE_VALUE) {
        DeclaredSlot(arg & 0xFFFFu) = static_cast<int32_t>(static_cast<uint32_t>(data));
    }
    return 0;
}

int32_t ModuleHost::OnReport(uint32_t message, Word arg, Word data) {
    if (options_.trace != nullptr) Trace(CallText("report", message, arg, data) + " => 0");
    // Kept in order of arrival, repeats included, until the next Announce clears the list.
    reported_.emplace_back(arg & 0xFFFFu, static_cast<int32_t>(static_cast<uint32_t>(data)));
    return 0;
}

// Accepts packed bytes in pieces of any allowed size and joins them into whole lines for the line
// handler. Wrong messages, sizes or times are traced with -1 and then thrown; Guard turns that
// into the -1 the filter sees, and Check ends the run after TavMain returns.
int32_t ModuleHost::OnOutput(uint32_t message, Word arg, Word data) {
    uint32_t count = static_cast<uint32_t>(arg);
    uint64_t linesBefore = traffic_.lines;
    if (MessageCode(message) != MSG_DATA) {
        Trace(CallText("output", message, arg, data) + " => -1");
        ProtocolFault("sent " + MessageName(message) + " to the output link");
    }
    if (count == 0 || count > OUTPUT_CHUNK_MAX || data == 0) {
        Trace(CallText("output", message, arg, data) + " => -1");
        ProtocolFault("sent a piece of " + std::to_string(count) + " bytes (1 to " + std::to_string(OUTPUT_CHUNK_MAX) +
                      " allowed)");
    }
    if (!imageOpen_) {
        Trace(CallText("output", message, arg, data) + " => -1");
        ProtocolFault("sent output outside MSG_BEGIN ... MSG_END");
    }
    ++traffic_.pieces;
    // Counts all bytes sent for the current row, while lineFill_ goes back to 0 at each full line.
    // SendLine needs the total, as a row answered with two full lines would leave lineFill_ at 0
    // and look correct.
    bytesForLine_ += count;
    const auto* piece = reinterpret_cast<const uint8_t*>(data);
    while (count != 0) {
        // Takes no more than the current line still needs. With lines of 10 bytes, 6 already
        // filled and a piece of 8, the first pass takes 4 and completes the line, and the second
        // puts the other 4 at the start of the next.
        size_t take = std::min<size_t>(count, line_.size() - lineFill_);
        std::memcpy(line_.data() + lineFill_, piece, take);
        lineFill_ += take;
        piece += take;
        count -= static_cast<uint32_t>(take);
        if (lineFill_ == line_.size()) {
            // Reset before the handler runs, so the buffer state is already right for the next
            // line if the handler throws.
            lineFill_ = 0;
            ++traffic_.lines;
            onLine_(line_.data());
        }
    }
    if (options_.trace != nullptr) {
        std::string state = traffic_.lines != linesBefore ? ", line " + std::to_string(traffic_.lines) + " complete"
                                                          : ", " + std::to_string(lineFill_) + " of " +
                                                                std::to_string(line_.size()) + " bytes of the line";
        // The first bytes of the piece, enough to read a short line.
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        uint32_t shown = std::min<uint32_t>(static_cast<uint32_t>(arg), 16);
        state += ':';
        for (uint32_t i = 0; i < shown; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
            state += hex;
        }
        // At most 16 bytes are printed, and the dots show that the piece was longer.
        if (shown < arg) state += " ...";
        Trace(CallText("output", message, arg, data) + state + " => 0");
    }
    return 0;
}

int32_t ModuleHost::OnDefault(FilterContext* context, uint32_t message, Word arg, Word data) {
    if (options_.trace != nullptr) Trace(CallText("DefaultProc", message, arg, data) + (context == context_ ? "" : " (another context)") + " => 0");
    if (IsValueMessage(message)) {
        // A second value for the same tag replaces the first, so Announce sees the last one that
        // reached DefaultProc. The entry's existence is itself the sign that a value arrived.
        AttributeOutcome::Passed& passed = passedOn_[arg & 0xFFFFu];
        passed.value = static_cast<int32_t>(static_cast<uint32_t>(data));
        passed.reachedDefaultProc = true;
        // Read from the full message code, because BaseCode, used in the test above, strips this
        // flag.
        passed.substituted = (message & MSG_FLAG_SUBSTITUTED) != 0;
    }
    return 0;
}
