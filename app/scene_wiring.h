#pragma once
// Start-up wiring of the scene to the subsystems above it: the hooks its
// operations call (scene/scene_hooks.h) and the services its picks use
// (scene/picking.h). The scene links none of them, so the program connects
// them here once, before the first file is opened.

// Sets every entry of scene_hooks and pick_services: the main view's
// renderer uploads a replaced store and picks its splats, the main camera
// fits its zoom limits to the scene's box, the CAD import casts against
// models, the section says what the picks keep, and analysis, present,
// review and collaboration hear about store and layer changes and the
// selection lock. Also gives the collision grid of analysis its background
// build job (collide_grid_build_job), and the procedure player its camera
// flight, presentation mode and posted training results (procedure_hooks).
void wire_scene_hooks();
