// The built-in 3D reference face of the pose predictor: 66 points in model units, planar
// (all x, then all y, then all z), x to the image's right, y down, z away from the camera.
//
// Eleven points are fixed (jaw ends and chin 0, 8, 16; nose bridge top 27 and tip 30; eye
// corners 36, 39, 42, 45; mouth corners 48, 54). The other 55 were authored from those to
// make a plausible mean face in the same frame: the jaw as two quarter ellipses from each jaw
// end to the chin, with depth easing from the ends to the chin; eyebrows as arcs above the
// eyes, their inner ends nearer the camera; nose bridge points between 27 and 30, a little
// forward; the lower nose edge just below the tip; eyelid points at a third and two thirds of
// each eye's corner line, raised or lowered and brought forward; outer and inner lip contours
// placed along the line between the mouth corners, bulging towards the camera in the middle.
// Finally the 55 authored points were moved together so that the face's centroid is the
// origin, as the pose model assumes.
#include "facetracker/internal/reference_face.h"

namespace zvr::internal {

const std::array<float, 198> kReferenceFace = {
    // x
    -20.6547f, -19.9458f, -18.676f, -16.6141f, -13.8391f, -10.4578f,
    -6.60009f, -2.41424f, 1.65875f, 5.39269f, 8.71376f, 11.7745f,
    14.4572f, 16.6589f, 18.2948f, 19.3023f, 19.3623f, -16.0198f,
    -13.7198f, -11.0198f, -8.11985f, -5.21985f, 2.08015f, 5.08015f,
    8.08015f, 10.9802f, 13.5802f, -0.800008f, -0.290207f, -0.0605563f,
    -0.111056f, -3.81985f, -1.81985f, 0.0801503f, 2.08015f, 3.98015f,
    -12.5316f, -10.1911f, -8.13077f, -6.35058f, -8.13077f, -10.1911f,
    4.83678f, 7.1783f, 9.23968f, 11.0209f, 9.23968f, 7.1783f,
    -6.63855f, -3.09615f, -0.921316f, 0.891045f, 2.70341f, 4.87824f,
    7.86034f, 4.87824f, 2.70341f, 0.891045f, -0.921316f, -3.09615f,
    -2.00873f, 0.891045f, 3.79082f, 3.79082f, 0.891045f, -2.00873f,
    // y
    -5.64822f, -0.477135f, 4.87846f, 9.81421f, 14.1404f, 17.6909f,
    20.3291f, 21.9537f, 22.9008f, 21.8986f, 20.111f, 17.208f,
    13.3012f, 8.54084f, 3.10974f, -2.78335f, -8.51341f, -14.5986f,
    -16.3986f, -17.0986f, -16.8986f, -15.9986f, -16.6986f, -17.6986f,
    -17.9986f, -17.3986f, -15.6986f, -11.6067f, -9.00992f, -6.01458f,
    -2.62069f, 0.00144781f, 0.501448f, 0.701448f, 0.401448f, -0.0985522f,
    -9.74495f, -11.7534f, -11.9133f, -10.2247f, -9.21334f, -9.05342f,
    -11.0227f, -13.0063f, -13.1414f, -11.4279f, -10.4414f, -10.3063f,
    8.84013f, 6.60855f, 5.8532f, 5.92374f, 5.59428f, 6.03893f,
    7.80446f, 9.63893f, 10.7943f, 11.1237f, 11.0532f, 10.2086f,
    7.53088f, 7.22374f, 7.11661f, 8.31661f, 8.62374f, 8.73088f,
    // z
    21.3079f, 20.6596f, 18.3745f, 14.8415f, 10.4491f, 5.6969f,
    1.16359f, -2.50296f, -4.53572f, -2.48609f, 1.21318f, 5.78694f,
    10.5816f, 15.0132f, 18.5777f, 20.8831f, 21.5385f, 3.34159f,
    0.741587f, -1.25841f, -2.75841f, -3.65841f, -3.65841f, -2.75841f,
    -1.25841f, 0.741587f, 3.34159f, -4.9545f, -8.23058f, -10.9482f,
    -13.4075f, -7.25841f, -8.85841f, -10.1584f, -8.85841f, -7.25841f,
    -0.905324f, -1.68776f, -1.71178f, -0.977391f, -1.51178f, -1.48776f,
    -0.887733f, -1.59769f, -1.54923f, -0.742362f, -1.34923f, -1.39769f,
    -2.74685f, -3.94626f, -4.80126f, -5.05126f, -4.80126f, -3.94626f,
    -2.63884f, -3.80676f, -4.61376f, -4.85126f, -4.61376f, -3.80676f,
    -3.89526f, -4.35126f, -3.89526f, -3.81126f, -4.25126f, -3.81126f,
};

}  // namespace zvr::internal
