// Driving the loaded module as a host does, for the path benchmarks of both
// builds (Google Benchmark's natively, bench/win32's under Wine): each
// line's MSG_DATA chunks cut before anything is timed, the image begun, a
// line sent, and every line's output checked against the model once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "testhost/test_host.h"

// One MSG_DATA chunk: cut before timing, so that the timing holds no
// arithmetic of the benchmark's own.
struct Chunk {
    const uint8_t* bytes;
    uint32_t length;
};

// Each line of `w` as `chunks` chunks of about equal length, line after line.
std::vector<Chunk> CutLines(const Workload& w, int chunks);

// Sends one line's chunks, from `next` on; returns the last result.
int32_t SendLine(FilterInstance& instance, const Chunk* next, int chunks);

// The output link of the timed runs: it takes every piece and does nothing.
extern "C" int32_t TAV_API DiscardingLink(Word handle, uint32_t message, Word arg, Word data);

// Attributes for `w`'s width, photometric interpretation 0, then MSG_BEGIN.
void BeginImage(FilterInstance& instance, const Workload& w);

// Every line once through the module, its pieces compared with the model.
// False, with the first line that differs, otherwise.
bool CheckPath(TavMainProc tavMain, const Workload& w, int chunks, std::string& error);
