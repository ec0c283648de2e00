// The clean-up page: what its run deletes and how it deletes whole projects.
#pragma once

#include <string>

#include "qvp3_project/neighbours.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {

// Controls beside the three boxes of the run (page_workers.h).
inline constexpr int kClnGroupBox = 20000;
inline constexpr int kClnNote = 20001;
inline constexpr int kClnProjectList = 20006;

// Whether a row's folder name names a folder directly below the projects
// root (not empty, not "." or "..", no separator).
bool stpClnIsProjectFolderName(const std::string& name);

// The delete command (40073): the selected projects' folders, after a
// question, the open project's last after a second one.
void stpClnDeleteProjects(StepPage& page);

}  // namespace qvp3
