// The stream's analysis thread (pipeline.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp3_enc.h"

struct Pipeline;

namespace mp3stream {

// Bytes the pipeline takes in the stream's block (0: no threads on this target).
size_t pipeline_size();
// Blocks in flight at most: the stream codes a block once this many wait,
// so its output lags the input by kPipelineSlots - 1 frames.
constexpr uint64_t kPipelineSlots = 8;
// Starts the worker on the analysis context `ana` (initialised like the
// coding context); the record is built at `at`. NULL when no thread starts.
Pipeline *pipeline_start(void *at, mp3_enc_context *ana);
// Hands a block (planar, 2304 samples) to the worker; waits while every
// slot is taken.
void pipeline_submit(Pipeline *p, const int16_t *block);
// Blocks handed over and not yet coded.
uint64_t pipeline_pending(const Pipeline *p);
// Codes the oldest block handed over on ctx, once its analysis is done.
void pipeline_code(Pipeline *p, mp3_enc_context *ctx);
// Joins the worker and ends the record; NULL is a no-op.
void pipeline_stop(Pipeline *p);

}  // namespace mp3stream
