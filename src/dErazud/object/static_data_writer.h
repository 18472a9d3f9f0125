// Writer of the static-data record form (read by the object managers through `load_sdata` and
// `uobject::static_params::load`): a flat archive with the "version" u16, then the class's parameters. The content
// builder and the tests make records with it.
#pragma once

#include <cstdint>
#include <vector>

#include "dErazud/object/uobject.h"

// The record's bytes; empty when it cannot be written.
std::vector<uint8_t> write_static_data(const uobject::static_params& params, uint16_t version = 1);
