/*
 * Renders simulated depth and colour pictures and packs them as camera frames. SceneRenderer finds
 * the first surface along each pixel's ray, then paints colour from the surface kind and turns
 * distance into depth, either row by row with per-pixel noise and holes or, for realistic scenes,
 * over whole pictures. FrameGenerator groups the requested profiles by image size and keeps one
 * renderer per size, plus one for a distorting colour lens. It rebuilds a renderer whenever the
 * intrinsics change, renders into buffers that the frames share, derives extra colour and gray
 * formats from the one picture, and orders the frames by stream type.
 */
#include "camera/sim/FrameGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "camera/sim/ColorLens.h"
#include "camera/sim/MountPose.h"
#include "camera/sim/PixelDraws.h"
#include "camera/sim/SceneGeometry.h"
#include "camera/sim/StereoArtefacts.h"

namespace dimcam {

namespace {

// The renderer's intrinsics, refused before any table is made for them.
const Intrinsics& Checked(const Intrinsics& intrinsics) {
  // The negated comparisons also refuse NaN focal lengths. Checking in the constructor's
  // initialiser throws before the per-pixel ray tables are built.
  if (intrinsics.width <= 0 || intrinsics.height <= 0 || !(intrinsics.fx > 0) ||
      !(intrinsics.fy > 0)) {
    throw InvalidValueError("the renderer needs an image size and focal lengths", "SceneRenderer",
                            "");
  }
  return intrinsics;
}

}  // namespace

struct SceneRenderer::Impl {
  // The work rows hold one image row each.
  explicit Impl(const Intrinsics& intrinsics)
      : in(intrinsics),
        rays(intrinsics),
        z(static_cast<std::size_t>(intrinsics.width)),
        face(static_cast<std::size_t>(intrinsics.width)) {}

  Intrinsics in;
  PixelRays rays;
  // Work rows.
  mutable std::mutex mutex;
  mutable std::vector<float> z;
  mutable std::vector<std::uint8_t> face;
  // Whole pictures, for the realistic path (edges and shadows need neighbours).
  mutable std::vector<float> fullZ;
  mutable std::vector<std::uint8_t> fullFace;
  mutable ArtefactBuffers artefacts;
};

SceneRenderer::SceneRenderer(const Intrinsics& intrinsics)
    : impl_(std::make_unique<Impl>(Checked(intrinsics))) {}

SceneRenderer::~SceneRenderer() = default;
SceneRenderer::SceneRenderer(SceneRenderer&&) noexcept = default;
SceneRenderer& SceneRenderer::operator=(SceneRenderer&&) noexcept = default;

const Intrinsics& SceneRenderer::intrinsics() const { return impl_->in; }

// Called only from Render, with the lock already held.
void SceneRenderer::RenderRealistic(const Scene& scene, unsigned long long frameNumber,
                                    std::uint16_t* depth, std::uint8_t* color, bool bgr) const {
  const Impl& m = *impl_;
  const std::size_t pixels = static_cast<std::size_t>(m.in.width) * m.in.height;
  const Mount mount = MountOf(scene);
  // The surface every ray meets first: its distance along the optical axis and its kind.
  std::vector<float>& z = m.fullZ;
  std::vector<std::uint8_t>& face = m.fullFace;
  // Every frame starts from zeros and the platform kind, so nothing from the previous frame
  // remains.
  z.assign(pixels, 0.0f);
  face.assign(pixels, static_cast<std::uint8_t>(kPlatform));
  CastMounted(MountedBoxes(scene, mount, m.in), mount, m.rays, scene.platform_distance_mm,
              m.in.width, m.in.height, z.data(), face.data());
  if (color != nullptr) PaintSurfaces(Palette(scene.boxes.size()), face.data(), pixels, bgr, color);
  if (depth != nullptr) MeasureDepth(scene, m.in, frameNumber, z, face, m.artefacts, depth);
}

void SceneRenderer::Render(const Scene& scene, unsigned long long frameNumber, std::uint16_t* depth,
                           std::uint8_t* color, bool bgr) const {
  const Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mutex);
  if (IsRealistic(scene)) {
    RenderRealistic(scene, frameNumber, depth, color, bgr);
    return;
  }
  // The ideal camera, a row at a time: straight above the origin, with independent noise and
  // holes per pixel.
  const int w = m.in.width;
  const int h = m.in.height;
  const double platform = scene.platform_distance_mm;
  const std::vector<LevelBox> boxes = LevelBoxes(scene, m.in);
  const std::vector<Rgb> palette = Palette(scene.boxes.size());

  const bool noisy = scene.depth_noise_mm > 0;
  const bool holes = scene.hole_fraction > 0;
  // The fraction is scaled to 2^32, so the low 32 bits of a draw fall below the limit with that
  // probability; 0.05 gives 214748364. The cap at 1 turns every pixel into a hole.
  const auto holeLimit = static_cast<std::uint64_t>(
      std::min(1.0, static_cast<double>(scene.hole_fraction)) * 4294967296.0);
  const float* gauss = GaussTable();
  const float sigma1m = scene.depth_noise_mm;
  const std::uint64_t frameKey = FrameDrawKey(scene.seed, frameNumber);

  float* z = m.z.data();
  std::uint8_t* face = m.face.data();
  for (int v = 0; v < h; ++v) {
    CastRow(boxes, m.rays, platform, v, w, z, face);
    if (depth != nullptr) {
      std::uint16_t* out = depth + static_cast<std::size_t>(v) * w;
      // The row goes into the high 32 bits and the column is added below it, so each draw depends
      // only on seed, frame, row and column.
      const std::uint64_t rowKey = frameKey ^ (static_cast<std::uint64_t>(v) << 32);
      for (int u = 0; u < w; ++u) {
        double d = z[u];
        if (noisy || holes) {
          const std::uint64_t r = MixBits(rowKey + static_cast<std::uint64_t>(u));
          if (holes && (r & 0xffffffffULL) < holeLimit) {
            out[u] = 0;
            continue;
          }
          if (noisy) {
            const double metres = d / 1000.0;
            // The noise grows with the square of the distance. With depth_noise_mm 1 the sigma is
            // 1 mm at 1 m and 4 mm at 2000 mm.
            d += GaussOf(gauss, r) * sigma1m * metres * metres;
          }
        }
        const double q = std::nearbyint(d);
        // A depth outside 1..65535 mm cannot be written as a nonzero 16-bit value, so it becomes
        // 0, meaning no depth; 70000 gives 0, and so does NaN.
        out[u] = (q >= 1 && q <= 65535) ? static_cast<std::uint16_t>(q) : 0;
      }
    }
    if (color != nullptr) {
      // Each colour row starts 3·w bytes after the last.
      PaintSurfaces(palette, face, static_cast<std::size_t>(w), bgr,
                    color + static_cast<std::size_t>(v) * w * 3);
    }
  }
}

std::vector<Frame> FrameGenerator::Generate(const Scene& scene,
                                            const std::vector<StreamProfile>& profiles,
                                            unsigned long long number, double timestampMs) {
  std::vector<Frame> frames;
  // Render depth and colour of one size together (one ray cast for both).
  std::map<std::pair<int, int>, std::vector<const StreamProfile*>> bySize;
  for (const StreamProfile& p : profiles) {
    if (p.is_video()) bySize[{p.width(), p.height()}].push_back(&p);
  }
  for (const auto& [size, group] : bySize) {
    const Intrinsics in =
        PinholeIntrinsics(size.first, size.second, scene.fov_deg[0], scene.fov_deg[1]);
    auto it = renderers_.find(size);
    // A changed field of view changes the intrinsics. emplace does not replace an existing key,
    // hence the erase first.
    if (it == renderers_.end() || it->second.intrinsics() != in) {
      renderers_.erase(size);
      it = renderers_.emplace(size, SceneRenderer(in)).first;
    }
    const std::size_t pixels = static_cast<std::size_t>(size.first) * size.second;
    const FrameInfo info{number, timestampMs};
    // A distorted colour lens: the picture is rendered through it and its stream reports it.
    const Intrinsics colorIn = ColorLensIntrinsics(scene, in);
    // Copies a profile with the intrinsics it was rendered with: the depth stream gets the
    // pinhole's, every other stream the colour lens's.
    auto profileOf = [&](const StreamProfile* p) {
      return StreamProfile(p->stream_type(), p->stream_index(), p->format(), p->fps(),
                           p->stream_type() == StreamType::Depth ? in : colorIn, p->is_default(),
                           p->unique_id());
    };
    // Render straight into the frames' own buffers: one depth frame and one colour picture in
    // the order of the first colour stream; other colour formats are derived from it.
    const StreamProfile* depthProfile = nullptr;
    const StreamProfile* colorProfile = nullptr;
    bool wantPicture = false;
    // Only the first depth profile and the first RGB8 or BGR8 profile are rendered directly. Any
    // other non-depth profile, infrared included, still needs the picture.
    for (const StreamProfile* p : group) {
      if (p->stream_type() == StreamType::Depth) {
        if (depthProfile == nullptr) depthProfile = p;
      } else {
        wantPicture = true;
        if (colorProfile == nullptr &&
            (p->format() == Format::RGB8 || p->format() == Format::BGR8)) {
          colorProfile = p;
        }
      }
    }
    // Shared, with the array deleter that matches new[], so the frames made from these buffers
    // share their ownership.
    std::shared_ptr<std::uint16_t> depth;
    std::shared_ptr<std::uint8_t> picture;
    if (depthProfile != nullptr) {
      depth.reset(new std::uint16_t[pixels], std::default_delete<std::uint16_t[]>());
    }
    if (wantPicture) {
      picture.reset(new std::uint8_t[pixels * 3], std::default_delete<std::uint8_t[]>());
    }
    const bool bgr = colorProfile != nullptr && colorProfile->format() == Format::BGR8;
    // When the intrinsics are equal, one cast fills both pictures. Otherwise depth goes through
    // the pinhole renderer and colour through the colour-lens renderer.
    if (colorIn == in) {
      it->second.Render(scene, number, depth.get(), picture.get(), bgr);
    } else {
      if (depth) it->second.Render(scene, number, depth.get(), nullptr, bgr);
      if (picture) {
        auto lens = colorRenderers_.find(size);
        if (lens == colorRenderers_.end() || lens->second.intrinsics() != colorIn) {
          colorRenderers_.erase(size);
          lens = colorRenderers_.emplace(size, SceneRenderer(colorIn)).first;
        }
        lens->second.Render(scene, number, nullptr, picture.get(), bgr);
      }
    }
    if (depthProfile != nullptr) {
      frames.push_back(
          WrapFrame(profileOf(depthProfile), depth.get(), size.first * 2, depth, info, 0.001f));
    }
    if (colorProfile != nullptr) {
      frames.push_back(
          WrapFrame(profileOf(colorProfile), picture.get(), size.first * 3, picture, info));
    }
    for (const StreamProfile* p : group) {
      // Depth profiles after the first get no frame.
      if (p == depthProfile || p == colorProfile || p->stream_type() == StreamType::Depth) continue;
      const std::uint8_t* src = picture.get();
      // The positions of red and blue in the rendered picture; without an RGB8 or BGR8 profile the
      // picture is RGB.
      const int r = bgr ? 2 : 0;
      const int b = bgr ? 0 : 2;
      if (p->format() == Format::RGB8 || p->format() == Format::BGR8) {
        std::vector<std::uint8_t> bytes(src, src + pixels * 3);
        if (p->format() != (bgr ? Format::BGR8 : Format::RGB8)) {
          for (std::size_t i = 0; i < pixels; ++i) std::swap(bytes[3 * i], bytes[3 * i + 2]);
        }
        frames.push_back(MakeVideoFrame(profileOf(p), std::move(bytes), info));
      } else if (p->format() == Format::Y8) {
        std::vector<std::uint8_t> gray(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
          gray[i] = static_cast<std::uint8_t>(
              (77 * src[3 * i + r] + 150 * src[3 * i + 1] + 29 * src[3 * i + b]) >> 8);
        }
        frames.push_back(MakeVideoFrame(profileOf(p), std::move(gray), info));
      }
    }
  }
  // Depth first, then colour, then infrared, as a camera's frame sets come.
  std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) {
    // Frames are ordered by the numeric order of StreamType. Stable sorting keeps the size order
    // within a type.
    return a.get_profile().stream_type() < b.get_profile().stream_type();
  });
  return frames;
}

// Builds one profile per scene stream at 30 fps, with infrared as index 1, and uses a fresh
// generator, so no renderer is reused between calls.
FrameSet RenderFrameSet(const Scene& scene, int width, int height, unsigned long long frameNumber) {
  const Intrinsics in = PinholeIntrinsics(width, height, scene.fov_deg[0], scene.fov_deg[1]);
  std::vector<StreamProfile> profiles;
  for (StreamType t : scene.streams) {
    const Format f = t == StreamType::Depth   ? Format::Z16
                     : t == StreamType::Color ? Format::RGB8
                                              : Format::Y8;
    profiles.emplace_back(t, t == StreamType::Infrared ? 1 : 0, f, 30, in, true);
  }
  return FrameSet(FrameGenerator().Generate(scene, profiles, frameNumber, 0.0));
}

}  // namespace dimcam
