// Sonavel's capsule, drawn in one pass: a single triangle covers the drawable and the
// fragment function paints the pill, its glow in the transparent margin and the current look.
// Output is premultiplied alpha over a clear background; values above 1 are highlights that an
// extended-range layer shows brighter (an 8-bit layer clamps them).
#include <metal_stdlib>
using namespace metal;

// Thirteen floats, packed by the application in exactly this order (52 bytes).
struct CapsuleUniforms {
    float drawable_width;   // pixels
    float drawable_height;  // pixels
    float time;             // seconds, arbitrary origin
    float energy;           // voice energy 0…1
    float level;            // smoothed microphone level 0…1
    float phase;            // the look's clock
    float breath;           // breathing 0…1
    float idle;             // ready-dot opacity, 0 outside "ready"
    float style;            // 0 classic, 1 glow, 2 anamorphic, 3 alien
    float state;            // 0 ready, 1 listening, 2 finishing, 3 connecting, 4 busy, 5 warning, 6 error
    float inset;            // glow margin in pixels on every side
    float listen;           // alien listen mix 0…1
    float process;          // alien process mix 0…1
};

struct VertexOut {
    float4 position [[position]];
};

// Vertex ids 0, 1, 2 make one triangle whose inside covers the whole clip square.
vertex VertexOut vertex_main(uint vid [[vertex_id]]) {
    float2 corner = float2(float((vid << 1) & 2), float(vid & 2));
    VertexOut out;
    out.position = float4(corner * 2.0f - 1.0f, 0.0f, 1.0f);
    return out;
}

constant float TAU = 6.2831853f;

static float3 hex_rgb(uint hex) {
    return float3(float((hex >> 16) & 0xff), float((hex >> 8) & 0xff), float(hex & 0xff)) / 255.0f;
}

// Signed distance to a rounded box of half-size `half_size` and corner radius `r`.
static float rounded_box(float2 p, float2 half_size, float r) {
    float2 q = abs(p) - half_size + r;
    return length(max(q, 0.0f)) + min(max(q.x, q.y), 0.0f) - r;
}

// Coverage of a shape at signed distance `d` pixels, antialiased over one pixel.
static float cover(float d) {
    return clamp(0.5f - d, 0.0f, 1.0f);
}

static float hash21(float2 p) {
    return fract(sin(dot(p, float2(12.9898f, 78.233f))) * 43758.5453f);
}

static float value_noise(float2 p) {
    float2 i = floor(p);
    float2 f = fract(p);
    float2 u = f * f * (3.0f - 2.0f * f);
    return mix(mix(hash21(i), hash21(i + float2(1, 0)), u.x),
               mix(hash21(i + float2(0, 1)), hash21(i + float2(1, 1)), u.x), u.y);
}

// Paints `color` with coverage `a` over the premultiplied `dst`.
static float4 over(float4 dst, float3 color, float a) {
    a = clamp(a, 0.0f, 1.0f);
    return float4(color * a, a) + dst * (1.0f - a);
}

static float3 state_accent(int state) {
    switch (state) {
        case 0: return hex_rgb(0x949dac);
        case 1: return hex_rgb(0x6ba7ff);
        case 2: return hex_rgb(0xaa8dff);
        case 3: return hex_rgb(0xf2bd60);
        case 4: return hex_rgb(0xf2bd60);
        case 5: return hex_rgb(0xf2bd60);
        default: return hex_rgb(0xff7185);
    }
}

static float3 state_panel(int state) {
    switch (state) {
        case 0: return hex_rgb(0x242730) * 0.8f;
        case 1: return hex_rgb(0x1d2e47) * 0.94f;
        case 2: return hex_rgb(0x2b2342) * 0.88f;
        default: return hex_rgb(0x342b1d) * 0.92f;
    }
}

// Everything below works in pixels with the capsule's frame: `p` relative to the pill's
// centre, `half_size` its half extent, `s` pixels per point.
struct Frame {
    float2 p;
    float2 half_size;
    float radius;
    float s;
    float d;  // signed distance to the pill's edge
};

static float4 draw_wave(float4 c, Frame f, constant CapsuleUniforms& u) {
    float span = max(28.0f * f.s, 2.0f * f.half_size.x - 25.0f * f.s);
    float amp_max = (f.half_size.y * 2.0f - 3.0f * f.s) * 0.5f * 0.82f;
    if (u.energy < 0.03f) return c;
    float x = f.p.x + span * 0.5f;
    if (x < 0.0f || x > span) return c;
    float wavelength = span / 2.35f;
    float y = amp_max * u.energy * sin(TAU * x / wavelength - u.phase);
    float width = max(1.0f * f.s, 0.15f * amp_max);
    float d = abs(f.p.y - y) - width * 0.5f;
    float3 color = mix(hex_rgb(0xffb347), hex_rgb(0xff6b9d), x / span);
    // A soft bloom under the line, brighter with the voice.
    c = over(c, color, exp(-max(d, 0.0f) / (3.0f * f.s)) * 0.35f * u.energy);
    return over(c, color * (1.0f + 0.4f * u.level), cover(d) * 0.8f);
}

static float4 draw_idle_bars(float4 c, Frame f, float idle) {
    for (int i = 0; i < 3; ++i) {
        float x = float(i - 1) * 3.0f * f.s;
        float half_height = (i == 1 ? 2.0f : 1.0f) * f.s;
        float2 q = f.p - float2(x, 0.0f);
        float d = length(float2(q.x, max(abs(q.y) - half_height, 0.0f))) - 0.625f * f.s;
        float3 tint = mix(hex_rgb(0xffb347), hex_rgb(0xff6b9d), float(i) * 0.5f);
        c = over(c, tint, cover(d) * 0.82f * idle);
    }
    return c;
}

static float4 draw_exclamation(float4 c, Frame f, float3 accent) {
    float stem = 0.42f * 34.0f * f.s;
    float width = 3.6f * f.s;
    float2 a = float2(0.0f, -0.75f * stem), b = float2(0.0f, 0.15f * stem);
    float t = clamp((f.p.y - a.y) / (b.y - a.y), 0.0f, 1.0f);
    float d = length(f.p - mix(a, b, t)) - width * 0.5f;
    float dot_r = 0.12f * 34.0f * f.s;
    float dd = length(f.p - float2(0.0f, 0.35f * stem + dot_r)) - dot_r;
    return over(c, accent, cover(min(d, dd)) * 0.92f);
}

// Classic, and glow outside listening: a dark pill with the state's mark.
static float4 draw_classic(Frame f, int state, int style, constant CapsuleUniforms& u) {
    float3 accent = state_accent(state);
    float4 c = float4(0.0f);
    // A faint accent glow in the margin while listening.
    if (state == 1)
        c = over(c, accent, exp(-max(f.d, 0.0f) / (6.0f * f.s)) * (0.18f + 0.3f * u.level) *
                                step(0.0f, f.d));
    c = over(c, state_panel(state), cover(f.d));
    if (state == 1) {
        float rim = abs(f.d + 0.5f * f.s) - 0.5f * f.s;
        c = over(c, accent, cover(rim) * 0.82f * (0.28f + 0.3f * u.level));
        if (style == 0) c = draw_wave(c, f, u);
    } else if (state == 4) {
        c = draw_exclamation(c, f, accent);
    } else if (state == 0) {
        if (style == 0) {
            c = draw_idle_bars(c, f, u.idle);
        } else {
            float d = length(f.p) - 2.0f * f.s;
            c = over(c, hex_rgb(0xff3b30) * 1.2f, cover(d) * u.idle);
        }
    }
    return c;
}

// Glow while listening: a cool gradient that drifts and breathes.
static float4 draw_glow(Frame f, constant CapsuleUniforms& u) {
    float e = clamp(u.energy, 0.0f, 1.0f);
    float3 left = mix(hex_rgb(0xb8d4e8), hex_rgb(0x7af0ff), e);
    float3 right = mix(hex_rgb(0x6a7a8c), hex_rgb(0x9b7dff), e);
    float tx = clamp(f.p.x / (2.0f * f.half_size.x) + 0.5f, 0.0f, 1.0f);
    float3 fill = mix(left, right, tx);
    float2 sheen_centre = float2((0.34f + 0.1f * sin(u.phase) - 0.5f) * 2.0f * f.half_size.x,
                                 -0.05f * 2.0f * f.half_size.y);
    float2 sheen_radii = float2(2.0f * f.half_size.x * (0.16f + 0.04f * e),
                                2.0f * f.half_size.y * (0.28f + 0.08f * e));
    float sheen = exp(-length((f.p - sheen_centre) / sheen_radii) * 1.6f);
    fill = mix(fill, hex_rgb(0xe8f7ff) * (1.0f + 0.35f * e), sheen * (0.28f + 0.34f * e));
    float low = 0.42f + 0.26f * e, high = 0.64f + 0.28f * e;
    float alpha = low + (high - low) * clamp(u.breath, 0.0f, 1.0f);
    float4 c = float4(0.0f);
    c = over(c, mix(left, right, tx), exp(-max(f.d, 0.0f) / (7.0f * f.s)) * 0.45f * alpha *
                                          step(0.0f, f.d));
    return over(c, fill, cover(f.d) * alpha);
}

// Anamorphic: a dark lens with two beads circling while listening, a red bead growing while
// finishing; the beads throw a horizontal streak into the margin.
static float4 draw_anamorphic(Frame f, int state, constant CapsuleUniforms& u) {
    float r = min(f.half_size.x, f.half_size.y);
    float d = length(f.p) - r;
    float4 c = float4(0.0f);
    c = over(c, hex_rgb(0x10141c), cover(d));
    if (state == 1) {
        float a = u.phase * TAU;
        float orbit = 0.46f * r;
        for (int k = 0; k < 2; ++k) {
            float angle = a + float(k) * M_PI_F;
            float2 centre = orbit * float2(cos(angle), sin(angle));
            float radius = r * (0.06f + 0.05f * u.energy) * (0.88f + 0.12f * sin(2.0f * a + float(k) * M_PI_F));
            float3 color = k == 0 ? hex_rgb(0xffc87a) : hex_rgb(0xebf5ff);
            float2 q = f.p - centre;
            float streak = exp(-abs(q.y) / (0.6f * f.s)) * exp(-abs(q.x) / (r * (0.5f + u.energy)));
            c = over(c, color, streak * 0.5f * (0.4f + u.energy));
            c = over(c, color * 1.3f, cover(length(q) - radius));
        }
    } else if (state == 2 || state == 4) {
        float life = fract(u.phase);
        float grow = min(1.0f, life / 0.4f);
        float dim = life < 0.48f ? 1.0f : max(0.0f, 1.0f - (life - 0.48f) / 0.48f);
        if (dim > 0.02f) {
            float radius = r * (0.03f + 0.035f * grow);
            float3 color = mix(hex_rgb(0x6b1410), hex_rgb(0xeb4a32), grow * dim);
            float streak = exp(-abs(f.p.y) / (0.7f * f.s)) * exp(-abs(f.p.x) / (0.8f * r));
            c = over(c, color, streak * 0.6f * dim);
            c = over(c, color * 1.2f, cover(length(f.p) - radius));
        }
    }
    return c;
}

// Alien: a cell-like emerald sphere with rings and a white core; blue while listening, red
// and breathing while finishing.
static float4 draw_alien(Frame f, constant CapsuleUniforms& u) {
    float b = clamp(u.breath, 0.0f, 1.0f);
    float e = clamp(u.energy, 0.0f, 1.0f);
    float listen = clamp(u.listen, 0.0f, 1.0f), process = clamp(u.process, 0.0f, 1.0f);
    float3 mid = mix(hex_rgb(0x0ec85a), hex_rgb(0x1096d8), listen);
    float3 inner = mix(hex_rgb(0xb8ffc8), hex_rgb(0xc4f2ff), listen);
    float3 core = mix(hex_rgb(0xf7fff8), hex_rgb(0xf2fbff), listen);
    float scale = mix(1.04f, 1.08f + 0.08f * e, listen);
    float core_share = mix(0.2f, 0.2f + 0.08f * e, listen);
    mid = mix(mid, mix(hex_rgb(0x6b1410), hex_rgb(0xeb4a32), b), process);
    inner = mix(inner, hex_rgb(0xffb08a), process);
    core = mix(core, hex_rgb(0xffe8d2), process);
    scale = mix(scale, 0.9f + 0.22f * b, process);
    core_share = mix(core_share, 0.16f + 0.1f * b, process);

    float R = min(f.half_size.x, f.half_size.y) * scale;
    float dist = length(f.p);
    float angle = atan2(f.p.y, f.p.x);
    // A living membrane: the edge wobbles a little with the clock and the voice.
    float wobble = (value_noise(float2(angle * 3.0f, u.time * 0.6f)) - 0.5f) * 0.06f * R * (0.5f + e);
    float body = dist - 0.92f * R - wobble;
    float4 c = float4(0.0f);
    c = over(c, mid, exp(-max(body, 0.0f) / (7.0f * f.s)) * 0.5f * step(0.0f, body));
    c = over(c, mid, cover(body));
    // Rings and speckle inside the cell.
    for (int i = 1; i <= 3; ++i) {
        float ring = abs(dist - R * (0.3f + 0.2f * float(i))) - 0.35f * f.s;
        c = over(c, inner, cover(ring) * 0.25f * cover(body));
    }
    float speck = value_noise(f.p / (2.5f * f.s) + float2(u.phase * 7.0f, 0.0f));
    c = over(c, inner, smoothstep(0.72f, 0.9f, speck) * 0.35f * cover(body));
    c = over(c, inner, cover(dist - 0.58f * R) * 0.85f);
    float core_r = R * core_share;
    c = over(c, core * 1.25f, cover(dist - core_r));
    return c;
}

// Connecting, warning and error: one glass pill with a halo and a jewel at its left end; the
// text label lies over it from 40 points in.
static float4 draw_alert(Frame f, int state, constant CapsuleUniforms& u) {
    bool is_error = state >= 6;
    float3 accent = state_accent(state);
    float3 body = is_error ? hex_rgb(0x17080d) : hex_rgb(0x170e06);
    float3 wash = is_error ? hex_rgb(0x4a1824) : hex_rgb(0x4a2c0d);
    float pulse = 0.86f + 0.14f * clamp(u.breath, 0.0f, 1.0f);
    float h = 2.0f * f.half_size.y;
    float r = f.radius;
    float2 left_end = float2(-f.half_size.x + r, 0.0f);
    float4 c = float4(0.0f);
    // Halo into the margin around the jewel.
    float halo_d = length(f.p - left_end) - r * (0.52f + 0.04f * pulse);
    c = over(c, accent, exp(-max(halo_d, 0.0f) / (9.0f * f.s)) * 0.35f * pulse * step(0.0f, f.d));
    c = over(c, body, cover(f.d) * 0.94f);
    // The wash: a warm ellipse over the left end.
    float2 wash_centre = float2(-f.half_size.x + min(0.46f * 2.0f * f.half_size.x, 78.0f * f.s) * 0.5f - 3.0f * f.s, 0.0f);
    float2 wash_radii = float2(min(0.46f * 2.0f * f.half_size.x, 78.0f * f.s) * 0.5f + 3.0f * f.s, h * 0.5f + 4.0f * f.s);
    float wash_d = length((f.p - wash_centre) / wash_radii) - 1.0f;
    c = over(c, mix(body, wash, 0.72f), (1.0f - smoothstep(-0.35f, 0.25f, wash_d)) * cover(f.d));
    // A glassy highlight along the top edge.
    float top = (1.0f - smoothstep(-0.5f * h, -0.2f * h, f.p.y)) * cover(f.d);
    c = over(c, float3(1.0f), top * 0.06f);
    c = over(c, accent, cover(halo_d) * 0.55f * pulse);
    float jewel_d = length(f.p - left_end) - 0.22f * r;
    c = over(c, mix(accent, hex_rgb(0xfff6ec), 0.42f) * 1.3f, cover(jewel_d));
    return c;
}

fragment float4 fragment_main(VertexOut in [[stage_in]],
                              constant CapsuleUniforms& u [[buffer(0)]]) {
    float2 size = float2(u.drawable_width, u.drawable_height);
    float inset = max(u.inset, 0.0f);
    float2 half_size = max(size * 0.5f - inset, float2(0.5f));
    Frame f;
    f.p = in.position.xy - size * 0.5f;
    f.half_size = half_size;
    f.radius = half_size.y;
    f.s = max(inset / 28.0f, 0.5f);
    f.d = rounded_box(f.p, half_size, f.radius);

    int state = int(round(u.state));
    int style = int(round(u.style));
    if (state < 0 || state > 6) state = 6;
    bool processing = state == 2 || state == 4;
    bool resting = state == 0 || state == 1 || processing;

    if (state == 3 || state == 5 || state == 6) return draw_alert(f, state, u);
    if (style == 1 && state == 1) return draw_glow(f, u);
    if (style == 3 && resting) return draw_alien(f, u);
    if (style == 2 && resting) return draw_anamorphic(f, state, u);
    return draw_classic(f, state, style, u);
}
