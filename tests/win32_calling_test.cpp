// TavMain as any 32-bit Windows caller may call it: with the stack aligned to
// 4 bytes only (every skew from 16-byte alignment), through a thunk written
// in assembly that puts canaries in the registers the callee must keep and
// then checks them, the stack pointer after the callee's `ret 16` and the
// direction flag. The lines must be what a plain call gives.
#include <cstddef>
#include <cstdint>

#include "tests/module_fixture.h"
#include "tests/support/pixel_model.h"

namespace {

// One call through the thunk: what goes in, and what the thunk saw after.
struct ThunkCall {
    uint32_t entry;          // 0: TavMain
    uint32_t skew;           // 4: bytes below 16-byte alignment at the call
    uint32_t arguments[4];   // 8: context, message, arg, data
    int32_t result;          // 24
    uint32_t ebx, esi, edi, ebp;  // 28: after the call
    uint32_t expectedEsp;    // 44: the stack pointer the callee must leave
    uint32_t esp;            // 48: what it left
    uint32_t flags;          // 52: EFLAGS after the call
    uint32_t espAtCall;      // 56
    uint32_t savedEsp;       // 60: the thunk's own
};
static_assert(offsetof(ThunkCall, result) == 24 && offsetof(ThunkCall, expectedEsp) == 44);
static_assert(offsetof(ThunkCall, savedEsp) == 60);

constexpr uint32_t kEbxCanary = 0x1BADB002u;
constexpr uint32_t kEsiCanary = 0x5EED5EEDu;
constexpr uint32_t kEdiCanary = 0xD15EA5E5u;
constexpr uint32_t kEbpCanary = 0x0B0EB0E0u;
constexpr uint32_t kDirectionFlag = 1u << 10;

}  // namespace

extern "C" void TavCallSkewed(ThunkCall* call);

// cdecl: void TavCallSkewed(ThunkCall*). Keeps the callee-saved registers of
// its own caller; the call record's address waits in a static while the
// callee runs, since no register can hold it across the call.
asm(R"(
    .text
    .globl _TavCallSkewed
_TavCallSkewed:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %eax, _tavThunkRecord
    movl %esp, 60(%eax)
    andl $-16, %esp
    subl 4(%eax), %esp
    pushl 20(%eax)
    pushl 16(%eax)
    pushl 12(%eax)
    pushl 8(%eax)
    movl %esp, 56(%eax)
    leal 16(%esp), %ecx
    movl %ecx, 44(%eax)
    movl (%eax), %ecx
    movl $0x1BADB002, %ebx
    movl $0x5EED5EED, %esi
    movl $0xD15EA5E5, %edi
    movl $0x0B0EB0E0, %ebp
    cld
    call *%ecx
    movl _tavThunkRecord, %ecx
    movl %eax, 24(%ecx)
    movl %ebx, 28(%ecx)
    movl %esi, 32(%ecx)
    movl %edi, 36(%ecx)
    movl %ebp, 40(%ecx)
    movl %esp, 48(%ecx)
    pushfl
    popl %eax
    movl %eax, 52(%ecx)
    movl 60(%ecx), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .bss
    .p2align 2
_tavThunkRecord:
    .space 4
    .text
)");

namespace {

class Win32Calling : public ModuleTest {
protected:
    // Sends a message to `target` through the thunk, with the stack `skew`
    // bytes below 16-byte alignment, and checks what the callee kept.
    int32_t SendSkewed(FilterInstance& target, uint32_t skew, uint32_t message, Word arg = 0, Word data = 0) {
        ThunkCall call{};
        call.entry = reinterpret_cast<uint32_t>(tavMain);
        call.skew = skew;
        call.arguments[0] = reinterpret_cast<uint32_t>(target.Context());
        call.arguments[1] = message;
        call.arguments[2] = arg;
        call.arguments[3] = data;
        TavCallSkewed(&call);
        EXPECT_EQ(call.espAtCall % 16, (16 - skew) % 16);
        EXPECT_EQ(call.ebx, kEbxCanary) << "message " << message << ", skew " << skew;
        EXPECT_EQ(call.esi, kEsiCanary) << "message " << message << ", skew " << skew;
        EXPECT_EQ(call.edi, kEdiCanary) << "message " << message << ", skew " << skew;
        EXPECT_EQ(call.ebp, kEbpCanary) << "message " << message << ", skew " << skew;
        EXPECT_EQ(call.esp, call.expectedEsp) << "message " << message << ", skew " << skew;
        EXPECT_EQ(call.flags & kDirectionFlag, 0u) << "message " << message << ", skew " << skew;
        return call.result;
    }

    // One image of every kind of line through TavMain, each message sent by
    // `send`; returns the bytes the output link received.
    template <class Send>
    std::vector<uint8_t> Image(FilterInstance& target, Send send) {
        target.output.Clear();
        target.output.copyPieces = true;
        EXPECT_EQ(send(target, MSG_GET_INSTANCE_SIZE, 0, 0), 48);
        Word handle = 0;
        EXPECT_EQ(send(target, MSG_GET_MODULE_HANDLE, 0, reinterpret_cast<Word>(&handle)), 0);
        EXPECT_EQ(handle, ModuleHandleOf(Module()));
        send(target, MSG_INIT_ATTRIBUTES, 0, 0);
        send(target, MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, 256008);
        send(target, MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1);
        send(target, MSG_ATTRIBUTE_VALUE, TAG_COMPRESSION, 1);
        EXPECT_EQ(send(target, MSG_BEGIN, 0, 0), 0);
        // A line that ends far past the vector tier's scratch row, which the
        // scalar walk draws, and one that ends inside it with hundreds of
        // transitions, which the vector tier draws in a row on its own
        // stack: that row's alignment is what a skewed stack would break.
        std::vector<int32_t> positions = {0};
        for (int32_t p = 3; p < 4000; p += 1 + p % 17) positions.push_back(p);
        for (int32_t last : {250000, 16000}) {
            std::vector<int32_t> line = positions;
            line.push_back(last);
            line.push_back(-1);
            std::vector<uint8_t> list = RunListBytes(line);
            auto chunk = [&](size_t from, size_t to) {
                return send(target, MSG_DATA, static_cast<Word>(to - from), reinterpret_cast<Word>(list.data() + from));
            };
            EXPECT_EQ(chunk(0, list.size()), 0);  // whole
            for (size_t piece : {size_t{5}, size_t{64}, size_t{300}, size_t{40000}}) {  // inline, and grown
                size_t from = 0;
                while (from < list.size()) {
                    size_t to = std::min(list.size(), from + piece);
                    if (list.size() - to < 4) to = list.size();
                    EXPECT_EQ(chunk(from, to), 0);
                    from = to;
                }
            }
        }
        EXPECT_EQ(send(target, MSG_END, 0, 0), 0);
        return Received(target.output);
    }
};

TEST_F(Win32Calling, TavMainKeepsTheCallersRegistersAtEveryStackSkew) {
    std::vector<uint8_t> plain = Image(instance, [](FilterInstance& target, uint32_t message, Word arg, Word data) {
        return target.Send(message, arg, data);
    });
    ASSERT_EQ(plain.size(), 2u * 5u * 32001);
    for (uint32_t skew : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE(skew);
        std::vector<uint8_t> skewed =
            Image(instance, [&](FilterInstance& target, uint32_t message, Word arg, Word data) {
                return SendSkewed(target, skew, message, arg, data);
            });
        EXPECT_TRUE(skewed == plain) << "lines differ at skew " << skew;
    }
    // A context with its record at an odd offset, through the thunk too.
    HostLayout odd;
    odd.recordOffset = 0x59;
    odd.fill = HostLayout::BYTE_FILL;
    odd.fillByte = 0xCD;
    FilterInstance oddInstance(tavMain, 7, odd);
    std::vector<uint8_t> skewed = Image(oddInstance, [&](FilterInstance& target, uint32_t message, Word arg, Word data) {
        return SendSkewed(target, 4, message, arg, data);
    });
    EXPECT_TRUE(skewed == plain);
}

}  // namespace
