// Resampling with the Mitchell-Netravali cubic (B = C = 1/3), separable, on
// premultiplied pixels so that transparent corners do not bleed dark fringes
// into the picture.
#pragma once

#include <QImage>

// src in any format; the result is w x h, Format_ARGB32_Premultiplied.
QImage ResampleMitchell(const QImage& src, int w, int h);

// The filter kernel itself, for x in filter units (support 2).
double MitchellKernel(double x);
