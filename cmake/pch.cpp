// The target that builds the common precompiled header (cmake/Pch.cmake).
