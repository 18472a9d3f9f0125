// The collision-form factory registers itself from its source file's static initialiser; calling `link_nxcform` (an
// empty function of that file) keeps the file, and so the factory, in the program.
#pragma once

void link_nxcform();
