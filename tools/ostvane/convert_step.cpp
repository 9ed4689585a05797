#include <cmath>

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Message_ProgressRange.hxx>
#include <OSD.hxx>
#include <Poly_Triangulation.hxx>
#include <RWGltf_CafWriter.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TColStd_IndexedDataMapOfStringString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "tools/ostvane/convert.h"
#include "tools/ostvane/events.h"
#include "tools/ostvane/fault_guard.h"
#include "tools/ostvane/step_scan.h"

namespace {

// Meshing tolerance: a thousandth of the shape's diagonal keeps curved parts
// smooth at any model size without exploding the triangle count.
constexpr double kRelativeDeflection = 0.001;
constexpr double kAngularDeflection = 0.5;  // radians

uint64_t count_triangles(const TopoDS_Shape& shape) {
    uint64_t n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!t.IsNull()) n += uint64_t(t->NbTriangles());
    }
    return n;
}

// Floating-point exceptions (invalid operation, division by zero, overflow)
// raise SIGFPE in this thread while the object lives; fault_guard.h turns
// the signal into an exception.
struct FloatingPointTraps {
    FloatingPointTraps() { OSD::SetFloatingSignal(true); }
    ~FloatingPointTraps() { OSD::SetFloatingSignal(false); }
    FloatingPointTraps(const FloatingPointTraps&) = delete;
    FloatingPointTraps& operator=(const FloatingPointTraps&) = delete;
};

ConvertResult convert(Handle(TDocStd_Document)& doc, const std::string& source, const std::string& glb_path) {
    emit_progress("import", 0);
    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(true);
    if (reader.ReadFile(source.c_str()) != IFSelect_RetDone)
        return {kExitSourceUnreadable, "The STEP file could not be read; it may be damaged or not a STEP file."};
    bool transferred = false;
    {
        // Damaged geometry (an edge whose line lies far from its vertices)
        // makes the shape healing divide by zero and then loop for ever on
        // the not-a-number trim parameters. With floating-point traps on,
        // the first such division raises instead, and the translator drops
        // the entity it was healing.
        const FloatingPointTraps traps;
        transferred = reader.Transfer(doc);
    }
    if (!transferred)
        return {kExitSourceUnreadable, "The STEP file holds no shapes that could be transferred."};
    emit_progress("import", 1);

    emit_progress("mesh", 0);
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    TDF_LabelSequence roots;
    shapes->GetFreeShapes(roots);
    uint64_t triangles = 0;
    for (Standard_Integer i = 1; i <= roots.Length(); ++i) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(roots.Value(i));
        if (shape.IsNull()) continue;
        Bnd_Box box;
        BRepBndLib::Add(shape, box);
        if (box.IsVoid()) continue;
        const double deflection = std::max(std::sqrt(box.SquareExtent()) * kRelativeDeflection, 1e-7);
        BRepMesh_IncrementalMesh mesher(shape, deflection, false, kAngularDeflection, true);
        triangles += count_triangles(shape);
        emit_progress("mesh", double(i) / double(roots.Length()));
    }
    if (triangles == 0)
        return {kExitSourceUnreadable, "The STEP file holds no surfaces that could be meshed, so there is nothing to show."};

    emit_progress("write", 0);
    Standard_Real metres_per_unit = 0.001;  // STEP's usual millimetres when the file says nothing
    XCAFDoc_DocumentTool::GetLengthUnit(doc, metres_per_unit);
    RWGltf_CafWriter writer(TCollection_AsciiString(glb_path.c_str()), true);
    writer.ChangeCoordinateSystemConverter().SetInputLengthUnit(metres_per_unit);
    writer.ChangeCoordinateSystemConverter().SetInputCoordinateSystem(RWMesh_CoordinateSystem_Zup);
    writer.SetNodeNameFormat(RWMesh_NameFormat_ProductOrInstance);
    writer.SetMeshNameFormat(RWMesh_NameFormat_Product);
    writer.SetMergeFaces(true);
    TColStd_IndexedDataMapOfStringString file_info;
    if (!writer.Perform(doc, file_info, Message_ProgressRange()))
        return {kExitWriteFailed, "The GLB file could not be written."};
    return {};
}

}  // namespace

ConvertResult convert_step(const std::string& source, const std::string& glb_path) {
    const StepScan scan = scan_step(source);
    if (!scan.readable) return {kExitSourceUnreadable, "The STEP file could not be read."};
    if (scan.line) {
        const size_t bound = scan.problem == "characters"            ? kMaxStepLineLength
                             : scan.problem == "bytes of one entity" ? kMaxStepEntityLength
                                                                     : kMaxStepEntityTokens;
        return {kExitSourceUnreadable,
                "Line " + std::to_string(scan.line) + " of the STEP file holds more than " + std::to_string(bound) +
                    " " + scan.problem + ", more than ostvane reads. The file is likely damaged; export it again "
                    "from the program that made it."};
    }
    // OCCT's default printer writes to standard output, which is our event stream.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    // The application keeps every document it made open until it is closed.
    Handle(TDocStd_Document) doc;
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
    const ConvertResult r = run_guarded([&] { return convert(doc, source, glb_path); }, "The STEP file");
    // After a fault the document may hold whatever the reader left half
    // built; it is not touched again, and the program ends with the failure.
    if (r.code == kExitOk) XCAFApp_Application::GetApplication()->Close(doc);
    return r;
}
