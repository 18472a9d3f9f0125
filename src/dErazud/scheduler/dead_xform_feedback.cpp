// The dead-transform feedback queues (written by the render committer, read by the renderer).
#include "dErazud/scheduler/dead_xform_feedback.h"

std::atomic<uint32_t> dead_xform_queue{0};
std::atomic<uint32_t> dead_xform_feedback_counter[dead_xform_queues] = {};
std::atomic<uint32_t> dead_xform_feedback[dead_xform_queues][dead_xform_queue_size] = {};
