#!/usr/bin/python3
"""Draws the page's pictures from nothing but numbers and fixed seeds.

Writes into the folder given as the first argument (WebUI/img):
  background.jpg  dark olive metal, scratched and stained, with a vignette
  plate.png       opaque seamless brushed-metal tile for the panels
  screw.png       a slotted screw head with a feathered transparent edge
  knob.png        the dark dial face with a ribbed rim, transparent outside
  logo.png        the HALCYNE word mark, transparent

Needs python3-numpy, python3-pil and python3-shapely (Debian packages).
Every random number comes from numpy's PCG64 generator with a fixed seed and
PIL writes no time stamps, so the files come out byte for byte the same.
"""

import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter
from shapely.geometry import LineString, Polygon, box
from shapely.ops import unary_union

OUT = sys.argv[1] if len(sys.argv) > 1 else "."

# Pixel sizes of the pictures.  The background is twice the 1220 x 1008 stage
# so that it stays sharp on high-density screens; its aspect ratio must stay
# exactly the stage's.
BACKGROUND_SIZE = (2440, 2016)
PLATE_SIZE = 128
SCREW_SIZE = 64
KNOB_SIZE = 69
LOGO_SIZE = (1009, 374)


def rng_for(name):
    """One independent, fixed random stream per picture."""
    seed = sum((i + 1) * ord(c) for i, c in enumerate(name)) + 1729
    return np.random.default_rng(seed)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def box_down(arr, f):
    """Averages f x f blocks (for supersampled drawings)."""
    h, w = arr.shape[:2]
    rest = arr.shape[2:]
    return arr.reshape(h // f, f, w // f, f, *rest).mean(axis=(1, 3))


def resize_f(arr, size, resample=Image.BICUBIC):
    """Resizes a float field with PIL (size is (width, height))."""
    return np.asarray(Image.fromarray(arr.astype(np.float32), "F").resize(size, resample), dtype=np.float64)


def value_noise(rng, w, h, cell):
    """Smooth random field, cells of about `cell` pixels, range about -1..1."""
    gw = max(2, int(math.ceil(w / cell)) + 3)
    gh = max(2, int(math.ceil(h / cell)) + 3)
    grid = rng.random((gh, gw)) * 2.0 - 1.0
    big = resize_f(grid, (gw * cell, gh * cell))
    ox = cell
    oy = cell
    return big[oy:oy + h, ox:ox + w]


def fbm(rng, w, h, cells, gain=0.55):
    total = np.zeros((h, w))
    amp = 1.0
    norm = 0.0
    for cell in cells:
        total += amp * value_noise(rng, w, h, cell)
        norm += amp
        amp *= gain
    return total / norm


def periodic_noise(rng, n, fx, fy):
    """Seamless noise on an n x n torus: white noise filtered in the frequency
    domain with a Gaussian of widths fx (along x) and fy (along y), given in
    cycles per tile.  Normalised to unit standard deviation."""
    white = rng.standard_normal((n, n))
    kx = np.fft.fftfreq(n) * n
    ky = np.fft.fftfreq(n) * n
    KX, KY = np.meshgrid(kx, ky)
    filt = np.exp(-0.5 * ((KX / fx) ** 2 + (KY / fy) ** 2))
    field = np.real(np.fft.ifft2(np.fft.fft2(white) * filt))
    field -= field.mean()
    return field / (field.std() + 1e-12)


def gblur(arr, sigma):
    """Separable Gaussian blur of a 2-D float array (edges clamped)."""
    rad = max(1, int(math.ceil(sigma * 3)))
    k = np.exp(-0.5 * (np.arange(-rad, rad + 1) / sigma) ** 2)
    k /= k.sum()
    out = arr
    for axis in (0, 1):
        pad = [(0, 0), (0, 0)]
        pad[axis] = (rad, rad)
        p = np.pad(out, pad, mode="edge")
        acc = np.zeros_like(out)
        n = out.shape[axis]
        for i, kv in enumerate(k):
            acc += kv * (p[i:i + n] if axis == 0 else p[:, i:i + n])
        out = acc
    return out


def save_png(arr, path, mode):
    img = Image.fromarray(np.clip(np.rint(arr), 0, 255).astype(np.uint8), mode)
    img.save(path, "PNG", optimize=True)


def straight_alpha(premul_rgb, alpha):
    a = np.maximum(alpha, 1e-6)[..., None]
    rgb = np.where(alpha[..., None] > 1e-6, premul_rgb / a, 0.0)
    return np.concatenate([np.clip(rgb, 0, 255), np.clip(alpha, 0, 1)[..., None] * 255.0], axis=2)


# ---------------------------------------------------------------------------
# Background: dark olive metal, stained, brushed and scratched, with vignette.

def make_background():
    rng = rng_for("background")
    W, H = BACKGROUND_SIZE
    s = W / 1220.0  # drawing scale relative to the stage

    base = np.array([24.0, 25.0, 16.0])  # a touch above #17180f; the vignette pulls it down

    # Large stains: slow brightness swells with a warmer/greener tint swing.
    stain = fbm(rng, W, H, [int(420 * s), int(190 * s), int(90 * s), int(40 * s)])
    tint = fbm(rng, W, H, [int(520 * s), int(230 * s)])
    blotch = 0.55 * value_noise(rng, W, H, int(55 * s)) + 0.6 * value_noise(rng, W, H, int(170 * s))
    blotch = smoothstep(0.45, 0.95, blotch)  # clustered darker water marks
    worn = smoothstep(0.5, 0.9, value_noise(rng, W, H, int(120 * s)))  # rubbed, lighter places

    # Brushed grain: noise stretched along x.
    grain = resize_f(rng.random((H, W // 48 + 2)) * 2 - 1, (W // 48 * 48 + 96, H), Image.BILINEAR)[:, 48:48 + W]
    fine = resize_f(rng.random((H // 2, W // 2)) * 2 - 1, (W, H), Image.BILINEAR)

    lum = 1.0 + 0.24 * stain - 0.12 * blotch + 0.06 * worn + 0.06 * grain + 0.035 * fine

    # Scratches: thin straight and curved marks, mostly light, a few dark.
    scratch = Image.new("F", (W, H), 0.0)
    d = ImageDraw.Draw(scratch)
    for i in range(900):
        x0 = rng.random() * W
        y0 = rng.random() * H
        # most scratches follow two preferred directions, as from handling
        if rng.random() < 0.6:
            ang = (-0.18 + rng.standard_normal() * 0.12) if rng.random() < 0.65 else (1.25 + rng.standard_normal() * 0.2)
        else:
            ang = rng.random() * math.pi
        length = (8 + rng.random() ** 2.2 * 260) * s
        strength = (0.10 + 0.22 * rng.random()) * (1.0 if rng.random() < 0.85 else -0.8)
        width = 1 if rng.random() < 0.8 else 2
        if rng.random() < 0.25:
            # curved: a short arc made of segments
            curv = (rng.random() - 0.5) * 0.012 / s
            pts = []
            x, y, a = x0, y0, ang
            steps = max(2, int(length / (6 * s)))
            for _ in range(steps):
                pts.append((x, y))
                x += math.cos(a) * 6 * s
                y += math.sin(a) * 6 * s
                a += curv * 6 * s
            d.line(pts, fill=strength, width=width)
        else:
            x1 = x0 + math.cos(ang) * length
            y1 = y0 + math.sin(ang) * length
            d.line([(x0, y0), (x1, y1)], fill=strength, width=width)
    lum += gblur(np.asarray(scratch, dtype=np.float64), 0.6 * s) * 1.6

    # Vignette: light falls off towards the corners, a little more at the bottom.
    yy, xx = np.mgrid[0:H, 0:W]
    nx = (xx + 0.5) / W * 2 - 1
    ny = (yy + 0.5) / H * 2 - 1 + 0.12
    r = np.sqrt((nx * 0.95) ** 2 + (ny * 1.0) ** 2)
    vign = 1.12 - 0.62 * smoothstep(0.25, 1.45, r)
    # a soft key light from the upper left
    vign *= 1.0 + 0.06 * np.exp(-(((nx + 0.45) / 0.9) ** 2 + ((ny + 0.55) / 0.7) ** 2))

    rgb = np.empty((H, W, 3))
    for c in range(3):
        rgb[..., c] = base[c] * lum * vign
    # tint swing: green-yellow against brown
    rgb[..., 0] += 3.4 * tint * vign
    rgb[..., 1] += 2.2 * tint * vign
    rgb[..., 2] -= 1.6 * tint * vign
    # dither before quantising so the dark gradients do not band
    rgb += rng.random((H, W, 1)) - 0.5

    img = Image.fromarray(np.clip(np.rint(rgb), 0, 255).astype(np.uint8), "RGB")
    img.save(os.path.join(OUT, "background.jpg"), "JPEG", quality=80, optimize=True,
             progressive=True, subsampling=2)


# ---------------------------------------------------------------------------
# Plate: opaque, seamless brushed metal, tiled at half size under a dark wash.

def make_plate():
    rng = rng_for("plate")
    n = PLATE_SIZE
    brushed = periodic_noise(rng, n, 1.2, 40.0)      # long streaks along x
    brushed2 = periodic_noise(rng, n, 3.0, 64.0)
    mottle = periodic_noise(rng, n, 3.0, 3.0)        # soft unevenness
    speck = periodic_noise(rng, n, 40.0, 40.0)       # fine sand

    lum = 1.0 + 0.05 * brushed + 0.03 * brushed2 + 0.012 * mottle + 0.02 * speck

    # A few fine scratches, drawn wrapped around the tile edges.
    big = Image.new("F", (n * 3, n * 3), 0.0)
    d = ImageDraw.Draw(big)
    for i in range(4):
        x0 = rng.random() * n
        y0 = rng.random() * n
        ang = -0.1 + rng.standard_normal() * 0.35
        length = 10 + rng.random() * 60
        strength = 0.02 + 0.03 * rng.random()
        x1 = x0 + math.cos(ang) * length
        y1 = y0 + math.sin(ang) * length
        for ox in (0, n, 2 * n):
            for oy in (0, n, 2 * n):
                d.line([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy)], fill=strength, width=1)
    bigarr = np.asarray(big, dtype=np.float64)
    wrapped = np.zeros((n, n))
    for ox in range(3):
        for oy in range(3):
            wrapped += bigarr[oy * n:(oy + 1) * n, ox * n:(ox + 1) * n]
    lum += np.clip(wrapped, 0, 0.2)

    base = np.array([93.0, 95.0, 76.0])
    rgb = base[None, None, :] * lum[..., None]
    rgb[..., 2] -= 1.5 * mottle  # slight warm/cold drift
    rgb += rng.random((n, n, 1)) - 0.5
    save_png(rgb, os.path.join(OUT, "plate.png"), "RGB")


# ---------------------------------------------------------------------------
# Half-size copies of the two pictures the page shows at half their size: the
# window picture (cover-fitted to a window of the design size) and the plate
# tile (64px). A web view draws a half-size copy at one device pixel per
# pixel as a plain copy, instead of filtering the full picture down on every
# repaint; the full pictures stay for screens with two device pixels a pixel.
# Each copy is the 2 x 2 mean of the stored full picture, as the web view's own
# halving makes it.

def make_half_size():
    plate = np.asarray(Image.open(os.path.join(OUT, "plate.png")).convert("RGB"), dtype=np.float64)
    save_png(box_down(plate, 2), os.path.join(OUT, "plate-1x.png"), "RGB")
    back = np.asarray(Image.open(os.path.join(OUT, "background.jpg")).convert("RGB"), dtype=np.float64)
    img = Image.fromarray(np.clip(np.rint(box_down(back, 2)), 0, 255).astype(np.uint8), "RGB")
    # A finer quality than the full picture's: the copy is compressed a second
    # time, and must stay within a few levels of what the halving shows.
    img.save(os.path.join(OUT, "background-1x.jpg"), "JPEG", quality=95, optimize=True,
             progressive=True, subsampling=2)


# ---------------------------------------------------------------------------
# Screw head: domed, slotted, lit from the upper left, feathered edge.

def make_screw():
    rng = rng_for("screw")
    f = 4
    n = SCREW_SIZE * f
    c = (n - 1) / 2.0
    yy, xx = np.mgrid[0:n, 0:n]
    dx = (xx - c) / (n / 2.0)
    dy = (yy - c) / (n / 2.0)
    r = np.sqrt(dx * dx + dy * dy)

    R = 0.78  # head radius relative to half the size
    head = 1.0 - smoothstep(R - 0.02, R + 0.02, r)

    # dome normal from a spherical cap
    rr = np.clip(r / R, 0, 1)
    nz = np.sqrt(np.clip(1 - (rr * 0.75) ** 2, 0, 1))
    nxv = dx / R * 0.75
    nyv = dy / R * 0.75
    lx, ly, lz = -0.45, -0.55, 0.70
    ln = math.sqrt(lx * lx + ly * ly + lz * lz)
    diffuse = np.clip((nxv * lx + nyv * ly + nz * lz) / ln, 0, 1)
    specular = np.clip((nxv * lx + nyv * ly + nz * lz) / ln, 0, 1) ** 18

    # turned (spun) grain on the head
    ang = np.arctan2(dy, dx)
    spun = np.sin(r * 140.0 + 0.8 * np.sin(ang * 3.0)) * 0.5 + np.sin(r * 311.0) * 0.3

    metal = 52 + 120 * diffuse ** 1.3 + 70 * specular + 5 * spun
    # chamfered rim: a darker ring at the edge of the head
    rim = smoothstep(R - 0.10, R - 0.02, r)
    metal = metal * (1 - 0.45 * rim) + 30 * rim * np.clip(-(dx + dy), 0, 1)

    # slot, turned by a fixed odd angle so the four screws do not look printed
    t = math.radians(-32.0)
    u = dx * math.cos(t) + dy * math.sin(t)
    v = -dx * math.sin(t) + dy * math.cos(t)
    slot_w = 0.085
    slot = (1 - smoothstep(slot_w - 0.02, slot_w + 0.02, np.abs(v))) * (1 - smoothstep(R - 0.14, R - 0.08, np.abs(u)))
    # inside the slot: dark, its lower wall catches a little light
    wall = smoothstep(0.0, slot_w, v) * slot
    slot_shade = 18 + 40 * wall
    metal = metal * (1 - slot) + slot_shade * slot

    col = np.stack([metal * 1.00, metal * 1.00, metal * 0.86], axis=2)

    # feathered cast shadow ring outside the head (dark, soft, offset down-right)
    sdx = dx - 0.05
    sdy = dy - 0.07
    sr = np.sqrt(sdx * sdx + sdy * sdy)
    shadow = (1 - smoothstep(R - 0.05, 0.99, sr)) * 0.75

    alpha = head + (1 - head) * shadow
    premul = col * head[..., None]  # shadow is black
    rgba = straight_alpha(box_down(premul, f), box_down(alpha, f))
    save_png(rgba, os.path.join(OUT, "screw.png"), "RGBA")


# ---------------------------------------------------------------------------
# Knob face: dark centre with a spun finish, ribbed (knurled) rim.

def make_knob():
    rng = rng_for("knob")
    f = 8
    n = KNOB_SIZE * f
    c = (n - 1) / 2.0
    yy, xx = np.mgrid[0:n, 0:n]
    dx = (xx - c) / (n / 2.0)
    dy = (yy - c) / (n / 2.0)
    r = np.sqrt(dx * dx + dy * dy)
    ang = np.arctan2(dy, dx)
    light = np.clip(-(dx * 0.6 + dy * 0.8) / np.maximum(r, 1e-6), -1, 1)  # +1 towards upper left

    R_out = 0.985
    R_rib = 0.74   # ribs between R_rib and R_out
    R_face = 0.70  # flat face inside

    disc = 1.0 - smoothstep(R_out - 0.012, R_out + 0.006, r)

    # Ribs: 40 ridges, each shaded like a rounded flute facing the light.
    ribs = 40
    phase = ang * ribs / (2 * math.pi)
    frac = phase - np.floor(phase)
    profile = np.sin(frac * math.pi)                 # 0 at groove, 1 on ridge
    slope = np.cos(frac * math.pi)                   # side of the ridge
    tangent_light = np.sin(ang - math.radians(-127))  # which flank faces the light
    rib_l = 40 + 30 * profile + 22 * slope * tangent_light + 14 * light
    rib_l *= 0.75 + 0.25 * smoothstep(R_out, R_rib, r)  # darker at the very edge

    # Bevel ring between rim and face: bright on the upper left, dark below.
    bevel = smoothstep(R_face - 0.01, R_face + 0.01, r) * (1 - smoothstep(R_rib - 0.01, R_rib + 0.01, r))
    bevel_l = 44 + 34 * light

    # Face: dark, concentric spun lines, a broad soft sheen.
    spun = (np.sin(r * 520.0) * 0.45 + np.sin(r * 1333.0 + 1.3) * 0.35 + np.sin(r * 260.0 + 0.4) * 0.2)
    sheen = 0.5 + 0.5 * np.cos(2 * (ang - math.radians(-125)))  # anisotropic highlight of a spun finish
    face_l = 30 + 5 * spun + 16 * sheen * np.clip(1 - r / R_face, 0, 1) ** 0.5 + 4 * light
    # a faint dent ring in the middle
    face_l -= 4 * np.exp(-((r - 0.18) / 0.02) ** 2)

    in_face = 1 - smoothstep(R_face - 0.01, R_face + 0.01, r)
    in_rib = smoothstep(R_rib - 0.01, R_rib + 0.01, r)
    lum = face_l * in_face + bevel_l * bevel + rib_l * in_rib
    # outer edge shadow line
    lum *= 1 - 0.5 * smoothstep(R_out - 0.05, R_out, r)

    col = np.stack([lum * 1.00, lum * 1.01, lum * 0.90], axis=2)
    premul = col * disc[..., None]
    rgba = straight_alpha(box_down(premul, f), box_down(disc, f))
    save_png(rgba, os.path.join(OUT, "knob.png"), "RGBA")


# ---------------------------------------------------------------------------
# Word mark: our own geometric letters built from stroked centre lines.

def rounded_path(points, radius, seg=10):
    """Polyline whose corners (marked by a radius in the 3rd coordinate, or
    the default) are replaced by circular arcs."""
    out = [points[0][:2]]
    for i in range(1, len(points) - 1):
        p0 = np.array(points[i - 1][:2], float)
        p1 = np.array(points[i][:2], float)
        p2 = np.array(points[i + 1][:2], float)
        rad = points[i][2] if len(points[i]) > 2 else radius
        a = p0 - p1
        b = p2 - p1
        la = np.linalg.norm(a)
        lb = np.linalg.norm(b)
        a /= la
        b /= lb
        cosang = float(np.clip(np.dot(a, b), -1, 1))
        half = math.acos(cosang) / 2
        if rad <= 0 or half < 1e-3:
            out.append(tuple(p1))
            continue
        t = rad / math.tan(half)
        t = min(t, la * 0.999, lb * 0.999)
        rad = t * math.tan(half)
        s = p1 + a * t
        e = p1 + b * t
        bis = a + b
        bis /= np.linalg.norm(bis)
        centre = p1 + bis * (rad / math.sin(half))
        a0 = math.atan2(s[1] - centre[1], s[0] - centre[0])
        a1 = math.atan2(e[1] - centre[1], e[0] - centre[0])
        da = (a1 - a0 + math.pi) % (2 * math.pi) - math.pi
        for k in range(seg + 1):
            aa = a0 + da * k / seg
            out.append((centre[0] + rad * math.cos(aa), centre[1] + rad * math.sin(aa)))
    out.append(points[-1][:2])
    return out


def glyph_strokes(ch, w, h):
    """Centre lines of a letter in a box 0..w x 0..h (y downwards)."""
    m = h / 2
    cr = min(w, h) * 0.42  # corner radius of round letters
    if ch == "H":
        return [[(0, 0), (0, h)], [(w, 0), (w, h)], [(0, m), (w, m)]]
    if ch == "A":
        return [[(0, h), (w / 2, 0), (w, h)], [(w * 0.2, h * 0.64), (w * 0.8, h * 0.64)]]
    if ch == "L":
        return [[(0, 0), (0, h), (w, h)]]
    if ch == "C":
        return [rounded_path([(w, 0), (0, 0), (0, h), (w, h)], cr)]
    if ch == "Y":
        return [[(0, 0), (w / 2, m * 0.95)], [(w, 0), (w / 2, m * 0.95)], [(w / 2, m * 0.95), (w / 2, h)]]
    if ch == "N":
        return [[(0, h), (0, 0), (w, h), (w, 0)]]
    if ch == "E":
        return [[(w, 0), (0, 0), (0, h), (w, h)], [(0, m), (w * 0.82, m)]]
    if ch == "R":
        return [rounded_path([(0, h), (0, 0), (w, 0, cr * 0.5), (w, m, cr * 0.5), (0, m)], 0),
                [(w * 0.45, m), (w, h)]]
    if ch == "B":
        return [rounded_path([(0, m), (0, 0), (w * 0.92, 0, cr * 0.5), (w * 0.92, m, cr * 0.5), (0, m)], 0),
                rounded_path([(0, m), (w, m, cr * 0.5), (w, h, cr * 0.5), (0, h), (0, m)], 0)]
    if ch == "D":
        return [rounded_path([(0, 0), (w, 0, cr), (w, h, cr), (0, h), (0, 0)], 0)]
    if ch == "V":
        return [[(0, 0), (w / 2, h), (w, 0)]]
    return []


# Extra space after a letter, in letter widths (L leaves its upper right open).
KERN = {"L": -0.16}


def text_geometry(text, x0, y0, cap, width, stroke, track, dot=False):
    """Shapely geometry of a line of text; returns (geometry, right edge)."""
    parts = []
    x = x0
    for ch in text:
        if ch == " ":
            x += width * 0.7 + track
            continue
        if ch == "\u00b7":
            s = stroke * 1.15
            cx = x + s / 2
            parts.append(box(cx - s / 2, y0 + cap / 2 - s / 2, cx + s / 2, y0 + cap / 2 + s / 2))
            x += s + track
            continue
        gw = width * (1.12 if ch in "NHA" else (0.9 if ch in "LEY" else 1.0))
        ox = x + stroke / 2
        oy = y0 + stroke / 2
        inner_h = cap - stroke
        geoms = []
        for line in glyph_strokes(ch, gw, inner_h):
            pts = [(ox + p[0], oy + p[1]) for p in line]
            geoms.append(LineString(pts).buffer(stroke / 2, cap_style=2, join_style=2, mitre_limit=10))
        g = unary_union(geoms).intersection(box(x, y0, x + gw + stroke, y0 + cap))
        parts.append(g)
        x += gw + stroke + track + KERN.get(ch, 0.0) * width
    return unary_union(parts), x - track


def draw_geometry(geom, size, scale):
    """Rasterises a shapely (multi)polygon into a float mask."""
    img = Image.new("L", size, 0)
    d = ImageDraw.Draw(img)
    polys = [geom] if geom.geom_type == "Polygon" else list(geom.geoms)
    for p in polys:
        if p.geom_type != "Polygon" or p.is_empty:
            continue
        d.polygon([(x * scale, y * scale) for x, y in p.exterior.coords], fill=255)
        for hole in p.interiors:
            d.polygon([(x * scale, y * scale) for x, y in hole.coords], fill=0)
    return np.asarray(img, dtype=np.float64) / 255.0


def make_logo():
    W, H = LOGO_SIZE
    f = 4

    # main word: wide-spaced geometric capitals
    cap = 208.0
    stroke = 29.0
    width = 84.0
    track = 27.0
    word, right = text_geometry("HALCYNE", 0, 0, cap, width, stroke, track)
    minx, miny, maxx, maxy = word.bounds
    wx = (W - (maxx - minx)) / 2 - minx
    wy = 34.0
    from shapely import affinity
    word = affinity.translate(word, wx, wy)

    # sub line: the two effects, flanked by rules
    scap = 40.0
    sub, sright = text_geometry("REVERB \u00b7 DELAY", 0, 0, scap, 25.0, 6.5, 17.0)
    sminx, _, smaxx, _ = sub.bounds
    sw = smaxx - sminx
    sx = (W - sw) / 2 - sminx
    sy = wy + cap + 44.0
    sub = affinity.translate(sub, sx, sy)
    lx0 = word.bounds[0]
    lx1 = word.bounds[2]
    gap = 26.0
    rule_y = sy + scap / 2
    rules = unary_union([
        box(lx0, rule_y - 2.0, sx + sminx - gap, rule_y + 2.0),
        box(sx + sminx + sw + gap, rule_y - 2.0, lx1, rule_y + 2.0),
    ])

    big = (W * f, H * f)
    m_word = draw_geometry(word, big, f)
    m_sub = draw_geometry(unary_union([sub, rules]), big, f)

    # light cream metal: vertical gradient, a brushed streak, an inner bevel
    yy = np.arange(H * f, dtype=np.float64)[:, None] / f
    t = np.clip((yy - wy) / cap, 0, 1)
    grad = 1.0 - 0.22 * t + 0.08 * np.exp(-((t - 0.32) / 0.08) ** 2)
    top = np.array([238.0, 231.0, 200.0])
    col_word = top[None, None, :] * grad[..., None] * np.ones((1, W * f, 1))

    # bevel: compare the mask with a blurred copy shifted towards the light
    mw = Image.fromarray((m_word * 255).astype(np.uint8), "L")
    blur = np.asarray(mw.filter(ImageFilter.GaussianBlur(3 * f)), dtype=np.float64) / 255.0
    gy = np.zeros_like(blur)
    gy[1:-1] = (blur[2:] - blur[:-2]) / 2
    gx = np.zeros_like(blur)
    gx[:, 1:-1] = (blur[:, 2:] - blur[:, :-2]) / 2
    shade = np.clip((gy * 0.8 + gx * 0.4) * f * 6.0, -1, 1)  # +: edge facing up-left
    col_word *= (1.0 + 0.28 * shade)[..., None]

    dim = np.array([170.0, 168.0, 140.0])
    col_sub = np.ones((H * f, W * f, 3)) * dim[None, None, :]

    alpha = np.clip(m_word + m_sub, 0, 1)
    premul = col_word * m_word[..., None] + col_sub * m_sub[..., None]
    rgba = straight_alpha(box_down(premul, f), box_down(alpha, f))
    save_png(rgba, os.path.join(OUT, "logo.png"), "RGBA")


if __name__ == "__main__":
    which = sys.argv[2:] or ["background", "plate", "half_size", "screw", "knob", "logo"]
    for name in which:
        globals()["make_" + name]()
