// The engine library's version, for logs and the About box.
namespace kestrova {
const char *EngineVersion() { return "1.0"; }
}  // namespace kestrova
