// The whole message path: MSG_DATA chunks through the loaded module's TavMain,
// to an output link that answers 0 and keeps nothing. Each workload's output
// is checked against the model's lines once before it is timed.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "bench/workloads.h"

// Lines, transitions and output bytes of the iterations, each one line of
// `w` taken in turn; shared by every benchmark.
void CountLines(benchmark::State& state, const Workload& w);

bool LoadPathModule(std::string& error);
void UnloadPathModule();

// One line per iteration, sent as `chunks` MSG_DATA chunks of about equal
// length; also counts the allocations per line.
void PathLines(benchmark::State& state, const Workload* w, int chunks);
