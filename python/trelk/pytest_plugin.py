"""pytest plugin: placeholder"""
