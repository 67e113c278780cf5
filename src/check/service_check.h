// What rc will do with each service at boot and at shutdown: its directory, its scripts as
// the kernel will take them, its respawn marker and its log.
#pragma once

#include "check/findings.h"
#include "check/rc_conf_check.h"
#include "check/tree.h"

// How rc will treat a service at boot.
enum class start_kind { skipped, not_executable, log_not_regular, one_shot, supervised };

struct service_facts {
    start_kind start;
    bool stop_script; // an executable down, which rc begins to stop the service with
};

// Reports what rc will skip or fail to run for service_table entry `index`, and tells how
// rc will start it.
service_facts check_service(const tree &t, findings &found, const conf_facts &conf, int index);

// Lists the services in start order, and how rc will start each.
void list_services(text_out &out, const service_facts *services);
