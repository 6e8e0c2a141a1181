// obs_details.cpp - the shared record of tarniv.
#include "obs_details.hpp"

#include <cstddef>

#include "astro.hpp"

namespace tarniv {

namespace {
// The one record that obs_details() returns by reference; obs_details_reset overwrites it with a
// default-built ObsDetails, so references taken earlier stay valid.
ObsDetails od;
}

ObsDetails& obs_details() { return od; }

void obs_details_reset() { od = ObsDetails{}; }

void obs_set_count(int n) {
  // A zero or negative n gives empty vectors and nobs 0; growing keeps the old entries and fills
  // new ones with 0.0 or a blank filter, while shrinking drops the tail.
  const std::size_t m = n > 0 ? static_cast<std::size_t>(n) : 0;
  od.nobs = static_cast<int>(m);
  od.lines.resize(m);
  od.obs_jd_utc.resize(m, 0.0);
  od.obs_jd.resize(m, 0.0);
  od.obs_ra.resize(m, 0.0);
  od.obs_decl.resize(m, 0.0);
  od.obs_mag.resize(m, 0.0);
  od.obs_filter.resize(m, ' ');
  od.obs_sx.resize(m, 0.0);
  od.obs_sy.resize(m, 0.0);
  od.obs_sz.resize(m, 0.0);
}

// Nothing is checked here: slot must be 0 to 2 and obs below the size set by obs_set_count.
void load_triple_entry(int slot, int obs) {
  const std::size_t s = static_cast<std::size_t>(slot), j = static_cast<std::size_t>(obs);
  od.jd_utc[s] = od.obs_jd_utc[j];
  od.jd[s] = od.obs_jd[j];
  od.ra[s] = rad(od.obs_ra[j]);
  od.decl[s] = rad(od.obs_decl[j]);
  od.mag[s] = od.obs_mag[j];
  od.filter[s] = od.obs_filter[j];
  od.sx[s] = od.obs_sx[j];
  od.sy[s] = od.obs_sy[j];
  od.sz[s] = od.obs_sz[j];
}

}  // namespace tarniv
