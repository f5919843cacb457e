// usagereport: whether the suite's usage report is switched on (stand-in).
//
// mr2_is_enabled answers the setting "pgm_usage_report" (a switch of the
// settings store, default off); a test hook fixes the answer. Nothing is ever
// sent: the library only asks whether a report would be made.
//
// Callers: the page writer's usage-report step.
#pragma once

bool mr2_is_enabled();

// Test hook: the answer of mr2_is_enabled from now on, until
// mr2_test_clear_enabled puts the setting back in charge.
void mr2_test_set_enabled(bool on);
void mr2_test_clear_enabled();
