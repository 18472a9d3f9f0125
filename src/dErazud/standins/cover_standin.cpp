// Stand-in of the covers: no cover has a debug name, and every link names itself by one tag.
#include "dErazud/cover/cover.h"

str_shared ucover::cover::debug_name(int) const { return str_shared(""); }

void ucover::link::e_gen_obj_link(sz_string<512ul>& text) const { text.printf("%s", "{object:u_cover_link}"); }
