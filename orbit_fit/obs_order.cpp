// obs_order.cpp - store order (latest first), the fit epoch, comment lines
// and the write-back of fit residuals.
#include <cerrno>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "matvec_util_mod.hpp"
#include "obs_impl.hpp"
#include "textfmt.hpp"

using namespace obs_detail;

namespace {

}  // namespace

void obs_sort(int& status, int file_no) {
  status = 0;
  no_error("obs_sort");
  check_index(file_no, status, 1);
  if (status != 0) return;
  no_error("obs_sort");
  ObsSlot& sl = slot_at(file_no);
  const std::size_t n = sl.obs.size();
  // Keys: minus the time (plus the delay of a satellite observation), so
  // that the ascending index sort puts the latest first. Equal keys keep the
  // order of the heap sort.
  // The keys, the index and the scratch list first: without memory for
  // them the order stays as it was.
  std::vector<double> key;
  std::vector<int> index;
  std::vector<std::unique_ptr<ObsRecord>> temp;
  try {
    key.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const ObsFields& f = sl.obs[i]->f;
      double t = f.time_utc;
      if (f.obs_type == 'S' && !f.radar) t += ert_delay_days(f.opt);
      key[i] = -t;
    }
    index = indexx(key);
    temp.resize(n);
  } catch (const std::bad_alloc&) {
    fail(status, 1, "obs_sort(", 1, "): stat=", ENOMEM, " Memory allocation failure.");
    return;
  }
  for (std::size_t i = 0; i < n; ++i) temp[i] = std::move(sl.obs[std::size_t(index[i])]);
  sl.obs.swap(temp);
}

void obs_epoch(double& epoch, int& status, int compute, int file_no, int* split) {
  status = 0;
  no_error("obs_epoch");
  check_index(file_no, status, 1);
  if (status != 0) return;
  no_error("obs_epoch");
  const ObsSlot& sl = slot_at(file_no);
  if (compute != 0) {
    double sw = 0, swt = 0;
    for (const auto& r : sl.obs) {
      if (r->f.radar) continue;
      double sa = 0, sd = 0;
      if (xtrdbl(r->f.opt.ra_sigma.view(), 5, sa) != ReadStatus::ok) sa = 0;
      if (xtrdbl(r->f.opt.dec_sigma.view(), 5, sd) != ReadStatus::ok) sd = 0;
      const double w = 1.0 / (sa * sa + sd * sd);
      // An observation without sigmas (possible when it is ignored, "#")
      // has no finite weight and takes no part.
      if (!std::isfinite(w)) continue;
      sw += w;
      swt += w * r->f.time_utc;
    }
    if (!(sw > 0)) {
      fail(status, 5, "obs_epoch(", 5, "): No optical observation with sigmas in file no. ",
           file_no, ".");
      return;
    }
    epoch = std::round(swt / sw);
  }
  if (split) {
    int i = 1;
    const int count = int(sl.obs.size());
    while (i <= count && !(sl.obs[std::size_t(i - 1)]->f.time_utc > epoch)) ++i;
    *split = i;
  }
}

void obs_n_comment(int obs_no, int& n_comment, int& status, int file_no) {
  status = 0;
  no_error("obs_n_comment");
  if (!check_obs(file_no, obs_no, status)) return;
  no_error("obs_n_comment");
  n_comment = int(rec_at(file_no, obs_no).comments.size());
}

void obs_get_comment(int obs_no, int i_comment, ObsText<130>& text, int& status, int file_no) {
  status = 0;
  no_error("obs_get_comment");
  if (!check_obs(file_no, obs_no, status)) return;
  no_error("obs_get_comment");
  const ObsRecord& rec = rec_at(file_no, obs_no);
  const int n = int(rec.comments.size());
  if (i_comment < 1 || i_comment > n) {
    fail(status, 1, "obs_get_comment(", 1, "): ", "You have requested comment ", i_comment, " of ", n,
         " comments from obs no. ", obs_no, ".");
    return;
  }
  text = rec.comments[std::size_t(i_comment - 1)];
}

void obs_put_comment(int obs_no, std::string_view text, int& status, std::optional<int> i_comment,
                     int file_no) {
  status = 0;
  no_error("obs_put_comment");
  if (!check_obs(file_no, obs_no, status)) return;
  no_error("obs_put_comment");
  ObsRecord& rec = rec_at(file_no, obs_no);
  const int n = int(rec.comments.size());
  const int i = i_comment.value_or(n + 1);
  if (i > n + 1) {
    fail(status, 3, "obs_put_comment(", 3, "): ", "Cannot access the requested comment. ",
         "i_comment = ", i, ", n_comment = ", n);
    return;
  }
  if (lentrm(text) == 0) {
    fail(status, 1, "obs_put_comment(", 1, "): ", "Empty comments are not allowed.");
    return;
  }
  const ObsText<130> stored =
      is_comment(text) ? ObsText<130>(text) : ObsText<130>("! " + std::string(text.substr(0, 128)));
  if (i == n + 1) {
    rec.comments.push_back(stored);
  } else if (i < 1) {
    fail(status, 4, "obs_put_comment(", 4, "): ", "Could not access comment ", i, " of ", n,
         " comments from obs no. ", obs_no, ".");
  } else {
    rec.comments[std::size_t(i - 1)] = stored;
  }
}

void put_resid(int obs_no, int& status, int file_no, const ObsResid& r) {
  status = 0;
  no_error("put_resid");
  check_index(file_no, status);
  if (status != 0) return;
  no_error("put_resid");
  ObsSlot& sl = slot_at(file_no);
  // The first write-back after a file was read, loaded or written starts
  // from blank residuals for the whole slot.
  if (sl.complete) {
    obs_clear_resid(status, file_no);
    if (status != 0) return;
    sl.complete = false;
  }
  if (r.rss_resid && status == 0) obs_put(obs_no, status, file_no, {.rss_resid = r.rss_resid});
  if (r.ra_resid && status == 0) obs_put(obs_no, status, file_no, {.ra_resid = r.ra_resid});
  if (r.dec_resid && status == 0) obs_put(obs_no, status, file_no, {.dec_resid = r.dec_resid});
  if (r.resid && status == 0) obs_put(obs_no, status, file_no, {.resid = r.resid});
  if (r.reject && status == 0) obs_put(obs_no, status, file_no, {.reject = r.reject});
  if (r.mag_reject && status == 0) obs_put(obs_no, status, file_no, {.mag_reject = r.mag_reject});
  if (r.mag_resid && status == 0) obs_put(obs_no, status, file_no, {.mag_resid = r.mag_resid});
}
