#pragma once

// Rounding a number to a step.

namespace varnel::utilex {

// x to the nearest multiple of step, halves toward plus infinity, with the
// step made a whole divisor (|step| >= 1) or a whole multiplier (|step| < 1)
// first. A step of 0 or a non-finite step gives x back.
double roundToStep(double x, double step);

// x / step rounded half away from zero as judged by its six-decimal text
// (".499999" counts as a half), times step. A step of 0 gives x back.
double roundToStepByText(double x, double step);

}  // namespace varnel::utilex
