// The volume record of a force field: the shape the force-field code builds a field's kernels over. The force-field
// code fills and reads it; the field's parameter record only holds it (first member, inline room for one).
#pragma once

namespace uphysics {

// Laid out by the force-field code; nothing outside it reads or writes the members.
struct force_field_volume {};

}  // namespace uphysics
