#include "server/type_library.h"

#include "component/dispatch_table.h"
#include "kavlo/com_server.h"
#include "platform/guid.h"
#include "server/identifiers.h"

namespace kavlo {
namespace {

// The GUID as the uuid() attribute writes it: without braces.
std::string Uuid(const GUID& guid) {
  std::string text = FormatGuid(guid);
  return text.substr(1, text.size() - 2);
}

std::string Quoted(const char* text) {
  return std::string("\"") + text + "\"";
}

std::string Declaration(const DispMember& m) {
  std::string line = "\t\t\t[id(" + std::to_string(m.id) + ")] ";
  line += DispTypeName(m.result);
  line += ' ';
  line += m.name;
  if (m.kind == DispKind::kProperty) return line + ";\n";
  line += '(';
  for (size_t i = 0; i < m.paramCount; ++i) {
    if (i) line += ", ";
    line += DispTypeName(m.params[i].type);
    line += ' ';
    line += m.params[i].name;
  }
  return line + ");\n";
}

}  // namespace

std::string GenerateTypeLibrarySource() {
  std::string s;
  s += "// Kavlo.odl: type library source of the QVR Device Ostrel Serial ActiveX Control "
       "module.\n";
  s += "// Generated from the control's dispatch table; do not edit by hand.\n\n";
  s += "import \"oaidl.idl\";  // SCODE, BSTR, BOOL\n\n";
  s += "[ uuid(" + Uuid(LIBID_KAVLOLib) + "), version(1.0), lcid(0x0409),\n";
  s += "  helpfile(" + Quoted(kTypeLibHelpFile) + "),\n";
  s += "  helpstring(" + Quoted(kTypeLibHelpString) + "),\n";
  s += "  control ]\n";
  s += std::string("library ") + kTypeLibName + "\n{\n";
  s += "\timportlib(\"stdole2.tlb\");\n\n";

  s += "\t//  Primary dispatch interface for CKavloCtrl\n\n";
  s += "\t[ uuid(" + Uuid(DIID__DKavlo) + "),\n";
  s += "\t  helpstring(" + Quoted(kDispatchHelpString) + "), hidden ]\n";
  s += "\tdispinterface _DKavlo\n\t{\n";
  s += "\t\tproperties:\n";
  for (const DispMember& m : DispatchMembers())
    if (m.kind == DispKind::kProperty) s += Declaration(m);
  s += "\n\t\tmethods:\n";
  for (const DispMember& m : DispatchMembers())
    if (m.kind == DispKind::kMethod) s += Declaration(m);
  s += "\t};\n\n";

  s += "\t//  Event dispatch interface for CKavloCtrl\n\n";
  s += "\t[ uuid(" + Uuid(DIID__DKavloEvents) + "),\n";
  s += "\t  helpstring(" + Quoted(kEventsHelpString) + ") ]\n";
  s += "\tdispinterface _DKavloEvents\n\t{\n";
  s += "\t\tproperties:\n\n\t\tmethods:\n";
  s += "\t};\n\n";

  s += "\t//  Class information for CKavloCtrl\n\n";
  s += "\t[ uuid(" + Uuid(CLSID_Kavlo) + "),\n";
  s += "\t  helpstring(" + Quoted(kControlHelpString) + "), control ]\n";
  s += "\tcoclass Kavlo\n\t{\n";
  s += "\t\t[default] dispinterface _DKavlo;\n";
  s += "\t\t[default, source] dispinterface _DKavloEvents;\n";
  s += "\t};\n";
  s += "};\n";
  return s;
}

const char* TypeLibrarySource() {
  static const std::string source = GenerateTypeLibrarySource();
  return source.c_str();
}

}  // namespace kavlo
