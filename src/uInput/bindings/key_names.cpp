#include "uInput/bindings/key_names.h"

namespace uinput {

// clang-format off
const u_token key_names_tokens[] = {
    {"kESCAPE", 1}, {"k1", 2}, {"k2", 3}, {"k3", 4}, {"k4", 5}, {"k5", 6}, {"k6", 7}, {"k7", 8}, {"k8", 9},
    {"k9", 10}, {"k0", 11}, {"kMINUS", 12}, {"kEQUALS", 13}, {"kBACK", 14}, {"kTAB", 15}, {"kQ", 16}, {"kW", 17},
    {"kE", 18}, {"kR", 19}, {"kT", 20}, {"kY", 21}, {"kU", 22}, {"kI", 23}, {"kO", 24}, {"kP", 25}, {"kLBRACKET", 26},
    {"kRBRACKET", 27}, {"kRETURN", 28}, {"kLCONTROL", 29}, {"kA", 30}, {"kS", 31}, {"kD", 32}, {"kF", 33}, {"kG", 34},
    {"kH", 35}, {"kJ", 36}, {"kK", 37}, {"kL", 38}, {"kSEMICOLON", 39}, {"kAPOSTROPHE", 40}, {"kGRAVE", 41},
    {"kLSHIFT", 42}, {"kBACKSLASH", 43}, {"kZ", 44}, {"kX", 45}, {"kC", 46}, {"kV", 47}, {"kB", 48}, {"kN", 49},
    {"kM", 50}, {"kCOMMA", 51}, {"kPERIOD", 52}, {"kSLASH", 53}, {"kRSHIFT", 54}, {"kMULTIPLY", 55}, {"kLMENU", 56},
    {"kSPACE", 57}, {"kCAPITAL", 58}, {"kF1", 59}, {"kF2", 60}, {"kF3", 61}, {"kF4", 62}, {"kF5", 63}, {"kF6", 64},
    {"kF7", 65}, {"kF8", 66}, {"kF9", 67}, {"kF10", 68}, {"kNUMLOCK", 69}, {"kSCROLL", 70}, {"kNUMPAD7", 71},
    {"kNUMPAD8", 72}, {"kNUMPAD9", 73}, {"kSUBTRACT", 74}, {"kNUMPAD4", 75}, {"kNUMPAD5", 76}, {"kNUMPAD6", 77},
    {"kADD", 78}, {"kNUMPAD1", 79}, {"kNUMPAD2", 80}, {"kNUMPAD3", 81}, {"kNUMPAD0", 82}, {"kDECIMAL", 83},
    {"kF11", 87}, {"kF12", 88}, {"kF13", 100}, {"kF14", 101}, {"kF15", 102}, {"kKANA", 112}, {"kCONVERT", 121},
    {"kNOCONVERT", 123}, {"kYEN", 125}, {"kNUMPADEQUALS", 141}, {"kCIRCUMFLEX", 144}, {"kAT", 145}, {"kCOLON", 146},
    {"kUNDERLINE", 147}, {"kKANJI", 148}, {"kSTOP", 149}, {"kAX", 150}, {"kUNLABELED", 151}, {"kNUMPADENTER", 156},
    {"kRCONTROL", 157}, {"kNUMPADCOMMA", 179}, {"kDIVIDE", 181}, {"kSYSRQ", 183}, {"kRMENU", 184}, {"kHOME", 199},
    {"kUP", 200}, {"kPRIOR", 201}, {"kLEFT", 203}, {"kRIGHT", 205}, {"kEND", 207}, {"kDOWN", 208}, {"kNEXT", 209},
    {"kINSERT", 210}, {"kDELETE", 211}, {"kLWIN", 219}, {"kRWIN", 220}, {"kAPPS", 221}, {"kPAUSE", 197},
    {"kLCOMMAND", 238}, {"kRCOMMAND", 239}, {"mouse0", 240}, {"mouse1", 241}, {"mouse2", 242}, {"mouse3", 243},
    {"mouse4", 244}, {"mouse5", 245}, {"mouse6", 246}, {"mouse7", 247}, {"padA", 267}, {"padB", 268}, {"padX", 269},
    {"padY", 270}, {"padDPAD_UP", 257}, {"padDPAD_DOWN", 258}, {"padDPAD_LEFT", 259}, {"padDPAD_RIGHT", 260},
    {"padSTART", 261}, {"padBACK", 262}, {"padLEFT_THUMB", 263}, {"padRIGHT_THUMB", 264}, {"padLEFT_SHOULDER", 265},
    {"padRIGHT_SHOULDER", 266}, {"padLEFT_TRIGGER", 271}, {"padRIGHT_TRIGGER", 272}, {"kinectGO_BACK", 250},
    {"kinectPAUSE", 251}, {"kinectPLAY", 252}, {"touchLEFT_THUMB", 274}, {"touchRIGHT_THUMB", 275}, {"touchA", 278},
    {"touchB", 279}, {"touchX", 280}, {"touchY", 281}, {"touchLEFT_TRIGGER", 282}, {"touchRIGHT_TRIGGER", 283},
    {"gestureLEFT_THUMB_UP", 284}, {"gestureRIGHT_THUMB_UP", 285}, {"gestureLEFT_POINTING", 286},
    {"gestureRIGHT_POINTING", 287},
    {nullptr, 0},
};
// clang-format on

static_assert(sizeof(key_names_tokens) / sizeof(key_names_tokens[0]) == key_names_count + 1);

}  // namespace uinput
