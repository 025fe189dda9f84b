// Reports announced by threads that raise them later (the pin-failure worker), for the shutdown to wait for.
#include <atomic>
#include <cstdint>

#include "app/fatal_error_report.h"

namespace {

std::atomic<std::int32_t> AnnouncedReports{0};

}  // namespace

void AnnounceFatalReport() {
    AnnouncedReports.fetch_add(1);
}

void WithdrawFatalReport() {
    AnnouncedReports.fetch_sub(1);
}

bool FatalReportAnnounced() {
    return AnnouncedReports.load() > 0;
}
