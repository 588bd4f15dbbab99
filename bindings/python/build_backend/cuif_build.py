"""A PEP 517 build backend for the cuif package that needs nothing but the standard library: a wheel is
the package's files, its metadata and their hashes. When the library has been built, the wheel also
carries it (cuif/_native), so the installed binding finds it wherever it runs; the file is the one
CUIF_LIBRARY or the `library` config setting names, else the newest of the source tree's release and
default builds. Without one the wheel is pure Python and the binding looks for an installed library."""
import base64
import hashlib
import io
import os
import re
import sys
import sysconfig
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "cuif"


def _project():
    """name, version, summary and Requires-Python from pyproject.toml (no TOML reader before 3.11)."""
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("[project]", 1)[1].split("\n[", 1)[0]
    fields = dict(re.findall(r'^(\w[\w-]*)\s*=\s*"([^"]*)"', section, re.M))
    return fields["name"], fields["version"], fields.get("description", ""), fields.get("requires-python", "")


def _metadata():
    name, version, summary, python = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + name, "Version: " + version, "Summary: " + summary]
    if python:
        lines.append("Requires-Python: " + python)
    readme = os.path.join(HERE, "README.md")
    body = ""
    if os.path.isfile(readme):
        lines.append("Description-Content-Type: text/markdown")
        with open(readme, encoding="utf-8") as f:
            body = "\n" + f.read()
    return "\n".join(lines) + "\n" + body


def _package_files():
    root = os.path.join(HERE, PACKAGE)
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                yield path, os.path.relpath(path, HERE).replace(os.sep, "/")


def _library_name():
    if sys.platform == "win32":
        return "cuif.dll"
    if sys.platform == "darwin":
        return "libcuif.0.dylib"
    return "libcuif.so.0"


def _built_library(config_settings):
    """The library file to carry, or None."""
    named = (config_settings or {}).get("library") or os.environ.get("CUIF_LIBRARY")
    if named:
        if not os.path.isfile(named):
            raise RuntimeError("cannot carry the cuif library %s into the package: no such file" % named)
        return named
    root = os.path.dirname(os.path.dirname(HERE))
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        return None  # built from a copy outside the source tree
    builds = [os.path.join(root, "build", preset, "src", _library_name()) for preset in ("release", "default")]
    builds = [b for b in builds if os.path.isfile(b)]
    return max(builds, key=os.path.getmtime) if builds else None


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def _build(wheel_directory, editable, config_settings=None):
    name, version, _, _ = _project()
    dist_info = "%s-%s.dist-info" % (name, version)
    entries = []
    library = None
    if editable:
        # The source folder goes on the path: edits take effect without a new install, and the binding
        # finds the build tree beside it.
        entries.append(("%s.pth" % name, (HERE + "\n").encode("utf-8"), 0o644))
    else:
        for path, arcname in _package_files():
            with open(path, "rb") as f:
                entries.append((arcname, f.read(), 0o644))
        library = _built_library(config_settings)
        if library:
            with open(library, "rb") as f:  # the file itself, not a symbolic link to it
                entries.append(("%s/_native/%s" % (PACKAGE, _library_name()), f.read(), 0o755))
    # A wheel with a native library is for this platform only.
    tag = "py3-none-" + re.sub(r"[-.]", "_", sysconfig.get_platform()) if library else "py3-none-any"
    wheel_name = "%s-%s-%s.whl" % (name, version, tag)
    entries.append((dist_info + "/METADATA", _metadata().encode("utf-8"), 0o644))
    wheel = "Wheel-Version: 1.0\nGenerator: cuif_build\nRoot-Is-Purelib: %s\nTag: %s\n" % ("false" if library else "true", tag)
    entries.append((dist_info + "/WHEEL", wheel.encode("utf-8"), 0o644))
    entries.append((dist_info + "/top_level.txt", (PACKAGE + "\n").encode("utf-8"), 0o644))
    record = [_record_line(a, d) for a, d, _ in entries] + [dist_info + "/RECORD,,"]
    entries.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode("utf-8"), 0o644))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data, mode in entries:
            info = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = mode << 16
            z.writestr(info, data, zipfile.ZIP_DEFLATED)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _build(wheel_directory, editable=False, config_settings=config_settings)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _build(wheel_directory, editable=True)


def build_sdist(sdist_directory, config_settings=None):
    name, version, _, _ = _project()
    base = "%s-%s" % (name, version)
    files = [(p, a) for p, a in _package_files()]
    for extra in ("pyproject.toml", "README.md", "build_backend/cuif_build.py"):
        if os.path.isfile(os.path.join(HERE, extra)):
            files.append((os.path.join(HERE, extra), extra))
    target = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, target), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        pkg_info = ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (name, version)).encode("utf-8")
        info = tarfile.TarInfo(base + "/PKG-INFO")
        info.size = len(pkg_info)
        tar.addfile(info, io.BytesIO(pkg_info))
        for path, arcname in files:
            tar.add(path, arcname=base + "/" + arcname)
    return target
