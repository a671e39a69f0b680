// The default music volume: the loudest at which a song stays within the output's range. The
// song is rendered in simulated time (far faster than real time) to find it.
#pragma once
#include <stdint.h>

#include "tools/modplay/options.h"
#include "tools/modplay/session.h"

struct Loudness {
    uint8_t volume;                 // the loudest music volume with no sample at full scale
    double full_scale_at_max;       // the share of samples at full scale (0 or 255) at volume 255;
                                    // counted for --info (options.info), and whenever every
                                    // step was played through the card; else 0
    uint32_t card_passes;           // passes played through the modelled card to find them
    uint64_t samples_mixed_again;   // samples mixed again from the record of the pass
};

// The volume a binary search over one pass (at most options.seconds) finds: 255 when the pass
// at 255 never reaches full scale, else the edge between volumes that do and do not. One pass is
// stepped through at 255 without the card; every step is answered from what it recorded, mixing
// again only what its bounds leave open (should the record not hold, each step is played through
// the card instead). With options.info, one more
// pass through the card counts the share at 255. Result: true with *loudness filled in; false
// with a one-line reason in *error.
bool find_loudness(const ModplayOptions &options, PlaySession *session, Loudness *loudness,
                   std::string *error);

// The same binary search with every step played through the card (up to nine passes): the
// reference the recorded search must equal, and its fallback. Results as find_loudness's.
bool find_loudness_by_playing(const ModplayOptions &options, PlaySession *session, Loudness *loudness,
                              std::string *error);

// Renders one pass (at most the option's length) at a volume into memory. Result: true with the
// share of samples at full scale in *share; false with a reason in *error.
bool full_scale_share(const ModplayOptions &options, PlaySession *session, uint8_t volume, double *share,
                      std::string *error);
