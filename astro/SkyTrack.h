#pragma once

#include "astro/SunMoon.h"

#include <map>

// The Sun and the Moon along many moments of one site, as a night's or a
// year's readings ask for them, at a small part of SkyAt's cost and within a
// hundredth of a degree of it.
//
// The bodies' apparent places move slowly against the stars (the Moon about
// half a degree an hour), so they are worked out from the full series every
// three hours and interpolated in between, where a straight line stays
// within a thousandth of a degree; what moves fast, the site turning with
// the Earth, is worked out for each moment: the sidereal time, the hour
// angle, the altitude and the Moon's parallax. The Moon's illuminated
// fraction follows from the two places (its phase angle from their
// elongation and distances).
class TSkyTrack {
public:
    explicit TSkyTrack(const TGeoPosition& Position);

    TSkyState At(TUtcTime Moment);
    double SunAltitudeAt(TUtcTime Moment);

private:
    struct TNode {
        TApparentPlace Sun;
        TApparentPlace Moon;
    };
    // The places at a moment, interpolated between the nodes around it.
    TNode placesAt(TUtcTime Moment);
    const TNode& node(long long Index);

    TGeoPosition FPosition;
    std::map<long long, TNode> FNodes;
};
