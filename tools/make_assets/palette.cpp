// The test picture's palette: a dusk gradient over the 99 nested rectangles, then a colour wheel
// and a grey ramp. 8-bit components; the demo keeps the top 6 bits of each.
#include <math.h>
#include <string.h>

#include "tools/make_assets/assets.h"

namespace {

struct Colour {
    double r, g, b;
};

// Gradient stops from the outermost rectangle (entry 1) to the innermost (entry 99).
struct Stop {
    int entry;
    Colour colour;
};
const Stop DuskStops[] = {
    {1, {12, 14, 48}},      // night blue at the screen's edge
    {25, {72, 30, 128}},    // violet
    {50, {196, 54, 128}},   // rose
    {75, {250, 128, 60}},   // sunset orange
    {99, {255, 236, 170}},  // pale gold at the centre
};

// The BIOS draws text in mode 13h in colour 15 on colour 0: the first prompt on black, the second
// on entry 0 faded to cyan (4, 255, 255). This rose reads on both (contrast 4.7 and 3.6 to 1),
// where the gradient's own night blue gave 1.4 to 1 on black; rectangle 15 shows it as a thin ring.
constexpr int TEXT_ENTRY = 15;
const Colour TextColour = {216, 40, 136};

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

Colour dusk(int entry) {
    for (size_t i = 0; i + 1 < sizeof DuskStops / sizeof DuskStops[0]; ++i) {
        const Stop &a = DuskStops[i];
        const Stop &b = DuskStops[i + 1];
        if (entry > b.entry) continue;
        // Eased within each segment, so the bands meet without a visible crease.
        const double t = 0.5 * ((double)(entry - a.entry) / (b.entry - a.entry)) +
                         0.5 * smooth((double)(entry - a.entry) / (b.entry - a.entry));
        return {a.colour.r + (b.colour.r - a.colour.r) * t, a.colour.g + (b.colour.g - a.colour.g) * t,
                a.colour.b + (b.colour.b - a.colour.b) * t};
    }
    return DuskStops[4].colour;
}

Colour hue(double h, double saturation, double value) {
    const double sector = fmod(h, 1.0) * 6.0;
    const int i = (int)sector;
    const double f = sector - i;
    const double p = value * (1 - saturation), q = value * (1 - saturation * f),
                 t = value * (1 - saturation * (1 - f));
    const Colour rgb[6] = {{value, t, p}, {q, value, p}, {p, value, t},
                           {p, q, value}, {t, p, value}, {value, p, q}};
    return {rgb[i].r * 255, rgb[i].g * 255, rgb[i].b * 255};
}

uint8_t component(double c) { return (uint8_t)lrint(fmax(0.0, fmin(255.0, c))); }

}  // namespace

std::vector<uint8_t> assets_palette_file(void) {
    static const char Header[] = "ORBELT test palette: 256 x RGB, 8 bits each, in the last 768 bytes\r\n\x1a";
    std::vector<uint8_t> out(Header, Header + strlen(Header));
    for (int entry = 0; entry < 256; ++entry) {
        Colour c = {0, 0, 0};                                            // 0: the background
        if (entry == TEXT_ENTRY) c = TextColour;
        else if (entry >= 1 && entry <= 99) c = dusk(entry);
        else if (entry >= 100 && entry < 228) c = hue((entry - 100) / 128.0, 0.65, 1.0);
        else if (entry >= 228) c = {(entry - 228) * 255.0 / 27, (entry - 228) * 255.0 / 27,
                                    (entry - 228) * 255.0 / 27};          // grey ramp to white
        out.push_back(component(c.r));
        out.push_back(component(c.g));
        out.push_back(component(c.b));
    }
    return out;
}
