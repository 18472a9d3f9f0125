// Shared between the host shell's sources: the input half of the event pump.
#pragma once

union SDL_Event;

namespace launcher::detail {

// Keyboard, mouse and game-controller events: hands keys and mouse events to the record's callbacks and keeps the
// gamepad state in the record. Returns false for any other event.
bool handle_input_event(const SDL_Event& event);
// Forgets the kept controller (the record keeps its last values).
void close_controller();

}  // namespace launcher::detail
