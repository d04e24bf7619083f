#pragma once

// Where an image of `width` x `height` lands when drawn aspect-fit and
// centred in a square of `side`: the largest scale at which it fits whole.
struct QNAspectFit {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 0;
    bool operator==(const QNAspectFit&) const = default;
};

constexpr QNAspectFit qnAspectFit(double width, double height, double side) {
    if (width <= 0 || height <= 0)
        return {};
    const double scale = side / width < side / height ? side / width : side / height;
    const double drawnWidth = width * scale;
    const double drawnHeight = height * scale;
    return {(side - drawnWidth) * 0.5, (side - drawnHeight) * 0.5, drawnWidth, drawnHeight, scale};
}
