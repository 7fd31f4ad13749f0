// The functions of libnova, each a forwarder to the library's own, which is
// loaded at the first call (platform/LazyLibrary.h): a command that works
// out no Sun or Moon never loads it. There is one line for each function
// that <libnova/libnova.h> declares, so that code using any of them needs
// nothing here; the compiler checks each line against the headers.
#include "platform/LazyLibrary.h"

#include <libnova/libnova.h>

namespace {

TLazyLibrary& novaLibrary()
{
    static TLazyLibrary library("libnova-0.16.so.0", "The astronomy library");
    return library;
}

} // namespace

#define LUMIVAR_LIBRARY novaLibrary

LUMIVAR_FORWARD(ln_get_equ_aber,
                (struct ln_equ_posn * mean_position, double JD, struct ln_equ_posn* position),
                (mean_position, JD, position))
LUMIVAR_FORWARD(ln_get_ecl_aber,
                (struct ln_lnlat_posn * mean_position, double JD, struct ln_lnlat_posn* position),
                (mean_position, JD, position))
LUMIVAR_FORWARD(ln_get_airmass, (double alt, double airmass_scale), (alt, airmass_scale))
LUMIVAR_FORWARD(ln_get_alt_from_airmass, (double X, double airmass_scale), (X, airmass_scale))
LUMIVAR_FORWARD(ln_get_angular_separation, (struct ln_equ_posn * posn1, struct ln_equ_posn* posn2),
                (posn1, posn2))
LUMIVAR_FORWARD(ln_get_rel_posn_angle, (struct ln_equ_posn * posn1, struct ln_equ_posn* posn2),
                (posn1, posn2))
LUMIVAR_FORWARD(ln_get_apparent_posn,
                (struct ln_equ_posn * mean_position, struct ln_equ_posn* proper_motion, double JD,
                 struct ln_equ_posn* position),
                (mean_position, proper_motion, JD, position))
LUMIVAR_FORWARD(ln_get_asteroid_mag, (double JD, struct ln_ell_orbit* orbit, double H, double G),
                (JD, orbit, H, G))
LUMIVAR_FORWARD(ln_get_asteroid_sdiam_km, (double H, double A), (H, A))
LUMIVAR_FORWARD(ln_get_asteroid_sdiam_arc,
                (double JD, struct ln_ell_orbit* orbit, double H, double A), (JD, orbit, H, A))
LUMIVAR_FORWARD(ln_get_ell_comet_mag, (double JD, struct ln_ell_orbit* orbit, double g, double k),
                (JD, orbit, g, k))
LUMIVAR_FORWARD(ln_get_par_comet_mag, (double JD, struct ln_par_orbit* orbit, double g, double k),
                (JD, orbit, g, k))
LUMIVAR_FORWARD(ln_get_constellation, (struct ln_equ_posn * position), (position))
LUMIVAR_FORWARD(ln_get_dynamical_time_diff, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jde, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_earth_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_earth_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_earth_rect_helio, (double JD, struct ln_rect_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_earth_centre_dist,
                (float height, double latitude, double* p_sin_o, double* p_cos_o),
                (height, latitude, p_sin_o, p_cos_o))
LUMIVAR_FORWARD(ln_solve_kepler, (double E, double M), (E, M))
LUMIVAR_FORWARD(ln_get_ell_mean_anomaly, (double n, double delta_JD), (n, delta_JD))
LUMIVAR_FORWARD(ln_get_ell_true_anomaly, (double e, double E), (e, E))
LUMIVAR_FORWARD(ln_get_ell_radius_vector, (double a, double e, double E), (a, e, E))
LUMIVAR_FORWARD(ln_get_ell_smajor_diam, (double e, double q), (e, q))
LUMIVAR_FORWARD(ln_get_ell_sminor_diam, (double e, double a), (e, a))
LUMIVAR_FORWARD(ln_get_ell_mean_motion, (double a), (a))
LUMIVAR_FORWARD(ln_get_ell_geo_rect_posn,
                (struct ln_ell_orbit * orbit, double JD, struct ln_rect_posn* posn),
                (orbit, JD, posn))
LUMIVAR_FORWARD(ln_get_ell_helio_rect_posn,
                (struct ln_ell_orbit * orbit, double JD, struct ln_rect_posn* posn),
                (orbit, JD, posn))
LUMIVAR_FORWARD(ln_get_ell_orbit_len, (struct ln_ell_orbit * orbit), (orbit))
LUMIVAR_FORWARD(ln_get_ell_orbit_vel, (double JD, struct ln_ell_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_ell_orbit_pvel, (struct ln_ell_orbit * orbit), (orbit))
LUMIVAR_FORWARD(ln_get_ell_orbit_avel, (struct ln_ell_orbit * orbit), (orbit))
LUMIVAR_FORWARD(ln_get_ell_body_phase_angle, (double JD, struct ln_ell_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_ell_body_elong, (double JD, struct ln_ell_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_ell_body_solar_dist, (double JD, struct ln_ell_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_ell_body_earth_dist, (double JD, struct ln_ell_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_ell_body_equ_coords,
                (double JD, struct ln_ell_orbit* orbit, struct ln_equ_posn* posn),
                (JD, orbit, posn))
LUMIVAR_FORWARD(ln_get_ell_body_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_ell_orbit* orbit,
                 struct ln_rst_time* rst),
                (JD, observer, orbit, rst))
LUMIVAR_FORWARD(ln_get_ell_body_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_ell_orbit* orbit,
                 double horizon, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_ell_body_next_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_ell_orbit* orbit,
                 struct ln_rst_time* rst),
                (JD, observer, orbit, rst))
LUMIVAR_FORWARD(ln_get_ell_body_next_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_ell_orbit* orbit,
                 double horizon, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_ell_body_next_rst_horizon_future,
                (double JD, struct ln_lnlat_posn* observer, struct ln_ell_orbit* orbit,
                 double horizon, int day_limit, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, day_limit, rst))
LUMIVAR_FORWARD(ln_get_ell_last_perihelion, (double epoch_JD, double M, double n), (epoch_JD, M, n))
LUMIVAR_FORWARD(ln_get_heliocentric_time_diff, (double JD, struct ln_equ_posn* object),
                (JD, object))
LUMIVAR_FORWARD(ln_solve_hyp_barker, (double Q1, double G, double t), (Q1, G, t))
LUMIVAR_FORWARD(ln_get_hyp_true_anomaly, (double q, double e, double t), (q, e, t))
LUMIVAR_FORWARD(ln_get_hyp_radius_vector, (double q, double e, double t), (q, e, t))
LUMIVAR_FORWARD(ln_get_hyp_geo_rect_posn,
                (struct ln_hyp_orbit * orbit, double JD, struct ln_rect_posn* posn),
                (orbit, JD, posn))
LUMIVAR_FORWARD(ln_get_hyp_helio_rect_posn,
                (struct ln_hyp_orbit * orbit, double JD, struct ln_rect_posn* posn),
                (orbit, JD, posn))
LUMIVAR_FORWARD(ln_get_hyp_body_equ_coords,
                (double JD, struct ln_hyp_orbit* orbit, struct ln_equ_posn* posn),
                (JD, orbit, posn))
LUMIVAR_FORWARD(ln_get_hyp_body_earth_dist, (double JD, struct ln_hyp_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_hyp_body_solar_dist, (double JD, struct ln_hyp_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_hyp_body_phase_angle, (double JD, struct ln_hyp_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_hyp_body_elong, (double JD, struct ln_hyp_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_hyp_body_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_hyp_orbit* orbit,
                 struct ln_rst_time* rst),
                (JD, observer, orbit, rst))
LUMIVAR_FORWARD(ln_get_hyp_body_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_hyp_orbit* orbit,
                 double horizon, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_hyp_body_next_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_hyp_orbit* orbit,
                 struct ln_rst_time* rst),
                (JD, observer, orbit, rst))
LUMIVAR_FORWARD(ln_get_hyp_body_next_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_hyp_orbit* orbit,
                 double horizon, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_hyp_body_next_rst_horizon_future,
                (double JD, struct ln_lnlat_posn* observer, struct ln_hyp_orbit* orbit,
                 double horizon, int day_limit, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, day_limit, rst))
LUMIVAR_FORWARD(ln_get_julian_day, (struct ln_date * date), (date))
LUMIVAR_FORWARD(ln_get_date, (double JD, struct ln_date* date), (JD, date))
LUMIVAR_FORWARD(ln_get_date_from_timet, (time_t * t, struct ln_date* date), (t, date))
LUMIVAR_FORWARD(ln_get_date_from_tm, (struct tm * t, struct ln_date* date), (t, date))
LUMIVAR_FORWARD(ln_get_local_date, (double JD, struct ln_zonedate* zonedate), (JD, zonedate))
LUMIVAR_FORWARD(ln_get_day_of_week, (struct ln_date * date), (date))
LUMIVAR_FORWARD(ln_get_julian_from_sys, (), ())
LUMIVAR_FORWARD(ln_get_date_from_sys, (struct ln_date * date), (date))
LUMIVAR_FORWARD(ln_get_julian_from_timet, (time_t * in_time), (in_time))
LUMIVAR_FORWARD(ln_get_timet_from_julian, (double JD, time_t* in_time), (JD, in_time))
LUMIVAR_FORWARD(ln_get_julian_local_date, (struct ln_zonedate * zonedate), (zonedate))
LUMIVAR_FORWARD(ln_get_date_from_mpc, (struct ln_date * date, char* mpc_date), (date, mpc_date))
LUMIVAR_FORWARD(ln_get_julian_from_mpc, (char* mpc_date), (mpc_date))
LUMIVAR_FORWARD(ln_date_to_zonedate,
                (struct ln_date * date, struct ln_zonedate* zonedate, long gmtoff),
                (date, zonedate, gmtoff))
LUMIVAR_FORWARD(ln_zonedate_to_date, (struct ln_zonedate * zonedate, struct ln_date* date),
                (zonedate, date))
LUMIVAR_FORWARD(ln_get_jupiter_equ_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jupiter_pol_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jupiter_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_jupiter_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_jupiter_equ_coords, (double JD, struct ln_equ_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_jupiter_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jupiter_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jupiter_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jupiter_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jupiter_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_jupiter_rect_helio, (double JD, struct ln_rect_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_lunar_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_lunar_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_lunar_geo_posn, (double JD, struct ln_rect_posn* moon, double precision),
                (JD, moon, precision))
LUMIVAR_FORWARD(ln_get_lunar_equ_coords_prec,
                (double JD, struct ln_equ_posn* position, double precision),
                (JD, position, precision))
LUMIVAR_FORWARD(ln_get_lunar_equ_coords, (double JD, struct ln_equ_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_lunar_ecl_coords,
                (double JD, struct ln_lnlat_posn* position, double precision),
                (JD, position, precision))
LUMIVAR_FORWARD(ln_get_lunar_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_lunar_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_lunar_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_lunar_bright_limb, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_lunar_long_asc_node, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_lunar_long_perigee, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mars_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mars_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_mars_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_mars_equ_coords, (double JD, struct ln_equ_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_mars_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mars_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mars_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mars_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mars_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mars_rect_helio, (double JD, struct ln_rect_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_mercury_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mercury_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_mercury_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_mercury_equ_coords, (double JD, struct ln_equ_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_mercury_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mercury_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mercury_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mercury_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mercury_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_mercury_rect_helio, (double JD, struct ln_rect_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_neptune_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_neptune_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_neptune_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_neptune_equ_coords, (double JD, struct ln_equ_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_neptune_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_neptune_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_neptune_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_neptune_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_neptune_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_neptune_rect_helio, (double JD, struct ln_rect_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_nutation, (double JD, struct ln_nutation* nutation), (JD, nutation))
LUMIVAR_FORWARD(ln_solve_barker, (double q, double t), (q, t))
LUMIVAR_FORWARD(ln_get_par_true_anomaly, (double q, double t), (q, t))
LUMIVAR_FORWARD(ln_get_par_radius_vector, (double q, double t), (q, t))
LUMIVAR_FORWARD(ln_get_par_geo_rect_posn,
                (struct ln_par_orbit * orbit, double JD, struct ln_rect_posn* posn),
                (orbit, JD, posn))
LUMIVAR_FORWARD(ln_get_par_helio_rect_posn,
                (struct ln_par_orbit * orbit, double JD, struct ln_rect_posn* posn),
                (orbit, JD, posn))
LUMIVAR_FORWARD(ln_get_par_body_equ_coords,
                (double JD, struct ln_par_orbit* orbit, struct ln_equ_posn* posn),
                (JD, orbit, posn))
LUMIVAR_FORWARD(ln_get_par_body_earth_dist, (double JD, struct ln_par_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_par_body_solar_dist, (double JD, struct ln_par_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_par_body_phase_angle, (double JD, struct ln_par_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_par_body_elong, (double JD, struct ln_par_orbit* orbit), (JD, orbit))
LUMIVAR_FORWARD(ln_get_par_body_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_par_orbit* orbit,
                 struct ln_rst_time* rst),
                (JD, observer, orbit, rst))
LUMIVAR_FORWARD(ln_get_par_body_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_par_orbit* orbit,
                 double horizon, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_par_body_next_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_par_orbit* orbit,
                 struct ln_rst_time* rst),
                (JD, observer, orbit, rst))
LUMIVAR_FORWARD(ln_get_par_body_next_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_par_orbit* orbit,
                 double horizon, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_par_body_next_rst_horizon_future,
                (double JD, struct ln_lnlat_posn* observer, struct ln_par_orbit* orbit,
                 double horizon, int day_limit, struct ln_rst_time* rst),
                (JD, observer, orbit, horizon, day_limit, rst))
LUMIVAR_FORWARD(ln_get_parallax,
                (struct ln_equ_posn * object, double au_distance, struct ln_lnlat_posn* observer,
                 double height, double JD, struct ln_equ_posn* parallax),
                (object, au_distance, observer, height, JD, parallax))
LUMIVAR_FORWARD(ln_get_parallax_ha,
                (struct ln_equ_posn * object, double au_distance, struct ln_lnlat_posn* observer,
                 double height, double H, struct ln_equ_posn* parallax),
                (object, au_distance, observer, height, H, parallax))
LUMIVAR_FORWARD(ln_get_pluto_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_pluto_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_pluto_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_pluto_equ_coords, (double JD, struct ln_equ_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_pluto_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_pluto_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_pluto_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_pluto_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_pluto_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_pluto_rect_helio, (double JD, struct ln_rect_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_equ_prec,
                (struct ln_equ_posn * mean_position, double JD, struct ln_equ_posn* position),
                (mean_position, JD, position))
LUMIVAR_FORWARD(ln_get_equ_prec2,
                (struct ln_equ_posn * mean_position, double fromJD, double toJD,
                 struct ln_equ_posn* position),
                (mean_position, fromJD, toJD, position))
LUMIVAR_FORWARD(ln_get_ecl_prec,
                (struct ln_lnlat_posn * mean_position, double JD, struct ln_lnlat_posn* position),
                (mean_position, JD, position))
LUMIVAR_FORWARD(ln_get_equ_pm,
                (struct ln_equ_posn * mean_position, struct ln_equ_posn* proper_motion, double JD,
                 struct ln_equ_posn* position),
                (mean_position, proper_motion, JD, position))
LUMIVAR_FORWARD(ln_get_equ_pm_epoch,
                (struct ln_equ_posn * mean_position, struct ln_equ_posn* proper_motion, double JD,
                 double epoch_JD, struct ln_equ_posn* position),
                (mean_position, proper_motion, JD, epoch_JD, position))
LUMIVAR_FORWARD(ln_get_refraction_adj, (double altitude, double atm_pres, double temp),
                (altitude, atm_pres, temp))
LUMIVAR_FORWARD(ln_get_object_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_equ_posn* object,
                 struct ln_rst_time* rst),
                (JD, observer, object, rst))
LUMIVAR_FORWARD(ln_get_object_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_equ_posn* object,
                 long double horizon, struct ln_rst_time* rst),
                (JD, observer, object, horizon, rst))
LUMIVAR_FORWARD(ln_get_object_rst_horizon_offset,
                (double JD, struct ln_lnlat_posn* observer, struct ln_equ_posn* object,
                 long double horizon, struct ln_rst_time* rst, double ut_offset),
                (JD, observer, object, horizon, rst, ut_offset))
LUMIVAR_FORWARD(ln_get_object_next_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_equ_posn* object,
                 struct ln_rst_time* rst),
                (JD, observer, object, rst))
LUMIVAR_FORWARD(ln_get_object_next_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, struct ln_equ_posn* object,
                 double horizon, struct ln_rst_time* rst),
                (JD, observer, object, horizon, rst))
LUMIVAR_FORWARD(ln_get_body_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer,
                 void (*get_equ_body_coords)(double, struct ln_equ_posn*), double horizon,
                 struct ln_rst_time* rst),
                (JD, observer, get_equ_body_coords, horizon, rst))
LUMIVAR_FORWARD(ln_get_body_rst_horizon_offset,
                (double JD, struct ln_lnlat_posn* observer,
                 void (*get_equ_body_coords)(double, struct ln_equ_posn*), double horizon,
                 struct ln_rst_time* rst, double ut_offset),
                (JD, observer, get_equ_body_coords, horizon, rst, ut_offset))
LUMIVAR_FORWARD(ln_get_body_next_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer,
                 void (*get_equ_body_coords)(double, struct ln_equ_posn*), double horizon,
                 struct ln_rst_time* rst),
                (JD, observer, get_equ_body_coords, horizon, rst))
LUMIVAR_FORWARD(ln_get_body_next_rst_horizon_future,
                (double JD, struct ln_lnlat_posn* observer,
                 void (*get_equ_body_coords)(double, struct ln_equ_posn*), double horizon,
                 int day_limit, struct ln_rst_time* rst),
                (JD, observer, get_equ_body_coords, horizon, day_limit, rst))
LUMIVAR_FORWARD(ln_get_motion_body_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer,
                 get_motion_body_coords_t get_motion_body_coords, void* orbit, double horizon,
                 struct ln_rst_time* rst),
                (JD, observer, get_motion_body_coords, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_motion_body_rst_horizon_offset,
                (double JD, struct ln_lnlat_posn* observer,
                 get_motion_body_coords_t get_motion_body_coords, void* orbit, double horizon,
                 struct ln_rst_time* rst, double offset),
                (JD, observer, get_motion_body_coords, orbit, horizon, rst, offset))
LUMIVAR_FORWARD(ln_get_motion_body_next_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer,
                 get_motion_body_coords_t get_motion_body_coords, void* orbit, double horizon,
                 struct ln_rst_time* rst),
                (JD, observer, get_motion_body_coords, orbit, horizon, rst))
LUMIVAR_FORWARD(ln_get_motion_body_next_rst_horizon_future,
                (double JD, struct ln_lnlat_posn* observer,
                 get_motion_body_coords_t get_motion_body_coords, void* orbit, double horizon,
                 int day_limit, struct ln_rst_time* rst),
                (JD, observer, get_motion_body_coords, orbit, horizon, day_limit, rst))
LUMIVAR_FORWARD(ln_get_saturn_equ_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_saturn_pol_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_saturn_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_saturn_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_saturn_equ_coords, (double JD, struct ln_equ_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_saturn_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_saturn_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_saturn_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_saturn_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_saturn_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_saturn_rect_helio, (double JD, struct ln_rect_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_mean_sidereal_time, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_apparent_sidereal_time, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_solar_rst_horizon,
                (double JD, struct ln_lnlat_posn* observer, double horizon,
                 struct ln_rst_time* rst),
                (JD, observer, horizon, rst))
LUMIVAR_FORWARD(ln_get_solar_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_solar_geom_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_solar_equ_coords, (double JD, struct ln_equ_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_solar_ecl_coords, (double JD, struct ln_lnlat_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_solar_geo_coords, (double JD, struct ln_rect_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_solar_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_hrz_from_equ,
                (struct ln_equ_posn * object, struct ln_lnlat_posn* observer, double JD,
                 struct ln_hrz_posn* position),
                (object, observer, JD, position))
LUMIVAR_FORWARD(ln_get_hrz_from_equ_sidereal_time,
                (struct ln_equ_posn * object, struct ln_lnlat_posn* observer, double sidereal,
                 struct ln_hrz_posn* position),
                (object, observer, sidereal, position))
LUMIVAR_FORWARD(ln_get_equ_from_ecl,
                (struct ln_lnlat_posn * object, double JD, struct ln_equ_posn* position),
                (object, JD, position))
LUMIVAR_FORWARD(ln_get_ecl_from_equ,
                (struct ln_equ_posn * object, double JD, struct ln_lnlat_posn* position),
                (object, JD, position))
LUMIVAR_FORWARD(ln_get_equ_from_hrz,
                (struct ln_hrz_posn * object, struct ln_lnlat_posn* observer, double JD,
                 struct ln_equ_posn* position),
                (object, observer, JD, position))
LUMIVAR_FORWARD(ln_get_rect_from_helio,
                (struct ln_helio_posn * object, struct ln_rect_posn* position), (object, position))
LUMIVAR_FORWARD(ln_get_ecl_from_rect, (struct ln_rect_posn * rect, struct ln_lnlat_posn* posn),
                (rect, posn))
LUMIVAR_FORWARD(ln_get_equ_from_gal, (struct ln_gal_posn * gal, struct ln_equ_posn* equ),
                (gal, equ))
LUMIVAR_FORWARD(ln_get_equ2000_from_gal, (struct ln_gal_posn * gal, struct ln_equ_posn* equ),
                (gal, equ))
LUMIVAR_FORWARD(ln_get_gal_from_equ, (struct ln_equ_posn * equ, struct ln_gal_posn* gal),
                (equ, gal))
LUMIVAR_FORWARD(ln_get_gal_from_equ2000, (struct ln_equ_posn * equ, struct ln_gal_posn* gal),
                (equ, gal))
LUMIVAR_FORWARD(ln_get_uranus_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_uranus_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_uranus_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_uranus_equ_coords, (double JD, struct ln_equ_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_uranus_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_uranus_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_uranus_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_uranus_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_uranus_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_uranus_rect_helio, (double JD, struct ln_rect_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_dec_location, (char* s), (s))
LUMIVAR_FORWARD(ln_get_rect_distance, (struct ln_rect_posn * a, struct ln_rect_posn* b), (a, b))
LUMIVAR_FORWARD(ln_rad_to_deg, (double radians), (radians))
LUMIVAR_FORWARD(ln_deg_to_rad, (double degrees), (degrees))
LUMIVAR_FORWARD(ln_hms_to_deg, (struct ln_hms * hms), (hms))
LUMIVAR_FORWARD(ln_deg_to_hms, (double degrees, struct ln_hms* hms), (degrees, hms))
LUMIVAR_FORWARD(ln_hms_to_rad, (struct ln_hms * hms), (hms))
LUMIVAR_FORWARD(ln_rad_to_hms, (double radians, struct ln_hms* hms), (radians, hms))
LUMIVAR_FORWARD(ln_dms_to_deg, (struct ln_dms * dms), (dms))
LUMIVAR_FORWARD(ln_deg_to_dms, (double degrees, struct ln_dms* dms), (degrees, dms))
LUMIVAR_FORWARD(ln_dms_to_rad, (struct ln_dms * dms), (dms))
LUMIVAR_FORWARD(ln_rad_to_dms, (double radians, struct ln_dms* dms), (radians, dms))
LUMIVAR_FORWARD(ln_hequ_to_equ, (struct lnh_equ_posn * hpos, struct ln_equ_posn* pos), (hpos, pos))
LUMIVAR_FORWARD(ln_equ_to_hequ, (struct ln_equ_posn * pos, struct lnh_equ_posn* hpos), (pos, hpos))
LUMIVAR_FORWARD(ln_hhrz_to_hrz, (struct lnh_hrz_posn * hpos, struct ln_hrz_posn* pos), (hpos, pos))
LUMIVAR_FORWARD(ln_hrz_to_hhrz, (struct ln_hrz_posn * pos, struct lnh_hrz_posn* hpos), (pos, hpos))
LUMIVAR_FORWARD(ln_hlnlat_to_lnlat, (struct lnh_lnlat_posn * hpos, struct ln_lnlat_posn* pos),
                (hpos, pos))
LUMIVAR_FORWARD(ln_lnlat_to_hlnlat, (struct ln_lnlat_posn * pos, struct lnh_lnlat_posn* hpos),
                (pos, hpos))
LUMIVAR_FORWARD(ln_add_secs_hms, (struct ln_hms * hms, double seconds), (hms, seconds))
LUMIVAR_FORWARD(ln_add_hms, (struct ln_hms * source, struct ln_hms* dest), (source, dest))
LUMIVAR_FORWARD(ln_range_degrees, (double angle), (angle))
LUMIVAR_FORWARD(ln_range_radians, (double angle), (angle))
LUMIVAR_FORWARD(ln_range_radians2, (double angle), (angle))
LUMIVAR_FORWARD(ln_get_light_time, (double dist), (dist))
LUMIVAR_FORWARD(ln_interpolate3, (double n, double y1, double y2, double y3), (n, y1, y2, y3))
LUMIVAR_FORWARD(ln_interpolate5, (double n, double y1, double y2, double y3, double y4, double y5),
                (n, y1, y2, y3, y4, y5))
LUMIVAR_FORWARD(ln_get_venus_sdiam, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_venus_rst,
                (double JD, struct ln_lnlat_posn* observer, struct ln_rst_time* rst),
                (JD, observer, rst))
LUMIVAR_FORWARD(ln_get_venus_helio_coords, (double JD, struct ln_helio_posn* position),
                (JD, position))
LUMIVAR_FORWARD(ln_get_venus_equ_coords, (double JD, struct ln_equ_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_get_venus_earth_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_venus_solar_dist, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_venus_magnitude, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_venus_disk, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_venus_phase, (double JD), (JD))
LUMIVAR_FORWARD(ln_get_venus_rect_helio, (double JD, struct ln_rect_posn* position), (JD, position))
LUMIVAR_FORWARD(ln_vsop87_to_fk5, (struct ln_helio_posn * position, double JD), (position, JD))
LUMIVAR_FORWARD(ln_calc_series, (const struct ln_vsop* data, int terms, double t), (data, terms, t))

#undef LUMIVAR_LIBRARY
