// Captures of call shapes the generator does not make, written frame by frame: a two-leg
// call through a back-to-back agent whose second leg names the first in X-Call-ID, with a
// retransmitted INVITE, a re-INVITE that changes the codec, and RTP on both legs.
#pragma once

#include <string>

#include "capture_file.h"

namespace callflowtest {

// Call-IDs of the two legs.
inline const std::string kLegA = "leg-a-7731@10.0.0.1";
inline const std::string kLegB = "leg-b-4410@10.0.0.9";
// A third call that names no other.
inline const std::string kLoner = "loner-1@10.0.0.5";

// Writes the two-leg call (and the lone call) into `path`. Times start at 1700000000 s.
void WriteTwoLegCall(const std::string& path);

} // namespace callflowtest
