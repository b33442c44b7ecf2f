// Deliverables are assembled from internal libraries; this unit only gives the linker a source.
