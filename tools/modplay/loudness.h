// The default music volume: the loudest at which a song stays within the output's range. The
// song is rendered in simulated time (far faster than real time) at a few volumes to find it.
#pragma once
#include <stdint.h>

#include "tools/modplay/options.h"
#include "tools/modplay/session.h"

struct Loudness {
    uint8_t volume;           // the loudest music volume with no sample at full scale
    double full_scale_at_max; // the share of samples at full scale (0 or 255) at volume 255
};

// Renders one pass of the loaded song (at most options.seconds) at up to nine volumes. Result:
// true with *loudness filled in; false with a one-line reason in *error.
bool find_loudness(const ModplayOptions &options, PlaySession *session, Loudness *loudness,
                   std::string *error);

// Renders one pass (at most the option's length) at a volume into memory. Result: true with the
// share of samples at full scale in *share; false with a reason in *error.
bool full_scale_share(const ModplayOptions &options, PlaySession *session, uint8_t volume, double *share,
                      std::string *error);
