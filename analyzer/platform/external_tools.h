// Where the program finds the outside programs it starts (the dissector, the converter):
// a folder "ethereal" beside the program, which the build fills with links. Tests point a
// tool elsewhere.
#pragma once

#include <QString>

namespace AnalyzerProject {

inline constexpr const char* kExternalToolFolder = "ethereal";

// Path of the external tool `name`: the path set with SetExternalToolPath, or else
// applicationDirPath()/ethereal/name.
QString ExternalToolPath(const QString& name);
// Makes ExternalToolPath(name) give `path`; an empty path restores the default.
void SetExternalToolPath(const QString& name, const QString& path);

} // namespace AnalyzerProject
