// The game's input step. In play the input manager is not updated in the frame's serial part: the game's frame queues
// this step on the engine's worker pool, so that it runs on a worker, or on the primary while it waits for the
// secondary, before the primary pumps the host's events.
#pragma once

namespace ugame {

// Updates the input manager once (a worker-pool task).
void update_input_and_related();

}  // namespace ugame
