//! Builds the C library with the project's own CMake (the same units and
//! floating-point flags as every other build) and links its archives.
use std::env;
use std::path::PathBuf;

fn main() {
    let manifest = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let root = manifest
        .parent()
        .expect("the crate lives in rust/ of the repository");
    for watched in ["CMakeLists.txt", "src", "include", "cmake"] {
        println!("cargo:rerun-if-changed={}", root.join(watched).display());
    }
    let built = cmake::Config::new(root)
        // The library is always the project's Release build, whatever the
        // crate's profile: its results do not depend on it, its speed does.
        .profile("Release")
        // Only the project's flags: no optimisation or code-model flags from
        // the cc crate's defaults on top of them.
        .no_default_flags(true)
        .define("TESKORIN_BUILD_TESTS", "OFF")
        .define("TESKORIN_BUILD_TOOLS", "OFF")
        .define("TESKORIN_BUILD_BENCH", "OFF")
        .define("TESKORIN_BUILD_STATIC", "ON")
        .build_target("teskorin_static")
        .build();
    println!(
        "cargo:rustc-link-search=native={}",
        built.join("build").display()
    );
    println!("cargo:rustc-link-lib=static=teskorin_static");
    println!("cargo:rustc-link-lib=static=teskorin_core");
    let os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    if os != "windows" {
        println!("cargo:rustc-link-lib=dylib=pthread");
        println!("cargo:rustc-link-lib=dylib=m");
    }
}
